// The services the catalog and embedding routes reach, taken from the State.
#pragma once

#include "app/state.hpp"
#include "catalog/routes/routes.hpp"

namespace velmora::app {

// After start-up: the record refers to the State's services and to its
// embeddings slot, which every refresh fills anew.
catalog::CatalogRoutesDeps catalog_routes_deps(State& s);

}  // namespace velmora::app
