// GET /studio-shell: the page the studio window opens with the embed token
// (query parameter t). It answers this PC only, sets the embed cookie and
// shows the studio; until the tab shell exists, a minimal page that frames
// the web UI.
#pragma once

#include "net/router.hpp"

namespace velmora::config {
struct Settings;
}

namespace velmora::app {

struct StudioShellRoutesDeps {
    // Server mode lets any page of this PC in; the port makes the studio's address.
    const config::Settings& settings;
};

// Registers GET /studio-shell, left out of the API description.
void register_studio_shell_route(net::Router& r, const StudioShellRoutesDeps& deps);

}  // namespace velmora::app
