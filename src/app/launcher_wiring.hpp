// What the server's launcher routes are given: the running settings, the
// launcher state, the activity feed and the engine manager of the State.
#pragma once

#include "launcher/routes/routes.hpp"

namespace velmora::app {

struct State;

launcher::LauncherRoutesDeps launcher_routes_deps(State& s);

}  // namespace velmora::app
