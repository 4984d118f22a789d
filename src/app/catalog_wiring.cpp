/*
 * Dereferences the State's services into one record, so they must exist first; embeddings is
 * passed as the slot itself.
 */
#include "app/catalog_wiring.hpp"

namespace velmora::app {

catalog::CatalogRoutesDeps catalog_routes_deps(State& s) {
    return catalog::CatalogRoutesDeps{
        .comfy = *s.comfy,
        .workflows = *s.workflows,
        .index = *s.index,
        .downloads = *s.downloads,
        .settings = *s.settings,
        .embeddings = s.embeddings,
    };
}

}  // namespace velmora::app
