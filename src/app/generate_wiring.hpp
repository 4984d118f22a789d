// The services the generate and job routes reach, taken from the State.
#pragma once

#include "app/state.hpp"
#include "jobs/routes/routes.hpp"

namespace velmora::app {

jobs::JobRoutesDeps job_routes_deps(State& s);

}  // namespace velmora::app
