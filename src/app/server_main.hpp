// The server mode: command line, log, the application, and the HTTP server
// around it, with start-up before listening and shutdown after an orderly
// stop (SIGINT or SIGTERM).
#pragma once

#include "app/state.hpp"

#include "net/asio.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <vector>

namespace velmora::app {

using LifespanStep = std::function<asio::awaitable<void>(State&)>;

// Start-up runs to its end on the event loop before the server listens;
// shutdown runs after the server has stopped in order.
struct ServerHooks {
    LifespanStep startup;
    LifespanStep shutdown;
};

// The server's own start-up and shutdown (lifespan.hpp).
ServerHooks default_server_hooks();

// The only entry of the server mode; `argv` holds the arguments after the
// program name. Returns the exit code: 0 after an orderly stop, 1 when the
// settings cannot be loaded, 2 for a refused command line (0 for --help), 3
// when the server cannot listen or start-up fails.
int server_main(const std::vector<std::string>& argv, const ServerHooks& hooks = default_server_hooks());

}  // namespace velmora::app
