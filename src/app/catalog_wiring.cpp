#include "app/catalog_wiring.hpp"

namespace velmora::app {

catalog::CatalogRoutesDeps catalog_routes_deps(State& s) {
    return catalog::CatalogRoutesDeps{
        .comfy = [&s]() -> comfy::ComfyClient& { return *s.comfy; },
        .workflows = [&s]() -> workflows::WorkflowRegistry& { return *s.workflows; },
        .index = [&s]() -> model_index::ModelIndex& { return *s.index; },
        .downloads = [&s]() -> downloads::Downloads& { return *s.downloads; },
        .settings = [&s]() -> config::Settings& { return *s.settings; },
        .embeddings = [&s] { return s.embeddings; },
        .set_embeddings = [&s](catalog::EmbeddingNames names) { s.embeddings = std::move(names); },
    };
}

}  // namespace velmora::app
