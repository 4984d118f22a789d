// The server's side of the updater and the launcher record: its one update
// manager, the status record the launcher state shares, the wake-up of the
// periodic check, and what the update routes and that check are given.
#pragma once

#include "core/json.hpp"
#include "updater/check_loop.hpp"
#include "updater/routes.hpp"

namespace velmora::updater {
class UpdateManager;
}

namespace velmora::app {

struct State;

// s.updater, built from s.settings when it is missing. Loop-only.
updater::UpdateManager& _ensure_updater(State& s);
// The manager's status, or the idle record while none exists (none is built).
JsonObject _updater_status(const State& s);
// Sets s._update_wake when it exists, so that the periodic check runs at once.
void _wake_update_loop(State& s);
// The launcher state record of this server.
JsonObject _launcher_state(State& s);

updater::UpdateRoutesDeps update_routes_deps(State& s);
updater::UpdateLoopDeps update_loop_deps(State& s);

}  // namespace velmora::app
