// GET /studio-shell: the page the studio window opens with the embed token
// (query parameter t). It answers this PC only, sets the embed cookie and
// shows the studio; until the tab shell exists, a minimal page that frames
// the web UI.
#pragma once

#include "app/state.hpp"
#include "net/router.hpp"

namespace velmora::app {

// Registers GET /studio-shell, left out of the API description.
void register_studio_shell_route(net::Router& r, State& s);

}  // namespace velmora::app
