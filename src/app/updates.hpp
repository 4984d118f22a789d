// The server's side of the updater and the launcher record: the launcher
// state record, and what the update routes and the periodic check are given.
#pragma once

#include "core/json.hpp"
#include "updater/check_loop.hpp"
#include "updater/routes/routes.hpp"

namespace velmora::app {

struct State;

// The launcher state record of this server.
JsonObject _launcher_state(State& s);

updater::UpdateRoutesDeps update_routes_deps(State& s);
updater::UpdateLoopDeps update_loop_deps(State& s);

}  // namespace velmora::app
