// The server's start-up and shutdown. Start-up creates the data folder,
// builds every long-lived service into the State in a fixed order, wires
// their callbacks to each other and to the activity feed, detects the GPU,
// starts the engine client (and, in managed mode, the engine) and the
// background tasks. Shutdown stops the update check, any installer download,
// the engine and the engine client, then detaches the error-log handler.
#pragma once

#include "app/server_main.hpp"

namespace velmora::app {

// The start-up and shutdown hooks the server runs around serving. One pair
// per server run; the hooks share what start-up keeps for shutdown (the
// HTTP client, the error-log handler, the update-check task).
ServerHooks lifespan_hooks();

// Asks the server process to stop in order (as Ctrl+C does): 0.25 s later
// when called on the server's event loop, so the request in progress is
// still answered, at once from any other thread. Raises nothing; when the
// signal cannot be raised the process ends at once with exit status 0.
void _request_app_shutdown();

}  // namespace velmora::app
