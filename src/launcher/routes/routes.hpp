// The server's launcher routes: the launcher page, the launcher state, the
// launcher's controls (GPU profile, server mode, open the studio, restart the
// engine, clear the error list) and the web UI's own error reports. Every
// route but the error report serves only clients on this PC.
#pragma once

#include "config/listen_address.hpp"
#include "core/json.hpp"
#include "net/router.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

namespace velmora::comfy_manager {
class ComfyManager;
}
namespace velmora::config {
struct Settings;
}

namespace velmora::launcher {

class TelemetryHub;

struct LauncherRoutesDeps {
    // The server's running settings record.
    config::Settings& settings;
    // Where the server listens: the studio windows' base address.
    const config::ListenAddress& listen;
    TelemetryHub& telemetry;
    std::function<JsonObject()> launcher_state;
    // The engine manager: the GPU detected once, the configuration rebuilt
    // and saved, the restart (the routes start it as a task that nobody
    // awaits) and the state shown before it.
    comfy_manager::ComfyManager& engine;
    // Starts one studio window on the base address; false when that failed.
    std::function<bool(const std::string&)> launch_studio_browser;
};

// Adds GET /launcher (left out of the API description) and, under
// /api/launcher, GET state and POST gpu-profile, server-mode, open-studio,
// engine-restart, errors/clear and ui-error. `register_launcher_api_routes`
// adds the API routes alone, so the studio-shell route can sit between.
void register_launcher_page_route(net::Router& router);
void register_launcher_api_routes(net::Router& router, const LauncherRoutesDeps& deps);

// Server mode on or off, as the launcher's switch sets it: in the running
// record and settings.json, with an entry in the activity feed (made also
// when the mode stays as it was). The server's --server-mode does the same.
boost::asio::awaitable<void> set_server_mode(config::Settings& settings, TelemetryHub& telemetry,
                                             bool enabled);

// The API description's schemas of the launcher state record and of one
// engine device in it (as the status route also answers it).
Json launcher_state_schema();
Json engine_device_schema();

}  // namespace velmora::launcher
