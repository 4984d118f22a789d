// The services the catalog and embedding routes reach, taken from the State.
#pragma once

#include "app/state.hpp"
#include "catalog/routes/routes.hpp"

namespace velmora::app {

// Every callback reads the State when it runs, so the routes can be
// registered before start-up has made the services.
catalog::CatalogRoutesDeps catalog_routes_deps(State& s);

}  // namespace velmora::app
