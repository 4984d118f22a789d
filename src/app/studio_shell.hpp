// GET /studio-shell: the page the studio window opens with the embed token
// (query parameter t). It answers this PC only, sets the embed cookie and
// shows the studio; until the tab shell exists, a minimal page that frames
// the web UI.
#pragma once

#include "net/router.hpp"

namespace velmora::config {
struct Settings;
struct ListenAddress;
}  // namespace velmora::config

namespace velmora::app {

struct StudioShellRoutesDeps {
    // Server mode lets any page of this PC in.
    const config::Settings& settings;
    // Where the server listens: the tab shell's frames load the studio there.
    const config::ListenAddress& listen;
};

// Registers GET /studio-shell, left out of the API description.
void register_studio_shell_route(net::Router& r, const StudioShellRoutesDeps& deps);

}  // namespace velmora::app
