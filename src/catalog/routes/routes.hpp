// The catalog's HTTP routes: the catalog listing, installs from it, download
// control and leftovers, and the SD 1.5 embedding choice, plus the refresh of
// the engine's installed embeddings that start-up and the download queue use.
// The routes sit above the services they call and hold them by reference.
#pragma once

#include "catalog/edit_mode.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

namespace velmora::comfy {
class ComfyClient;
}
namespace velmora::config {
struct Settings;
}
namespace velmora::downloads {
class Downloads;
}
namespace velmora::model_index {
class ModelIndex;
}
namespace velmora::net {
class Router;
}
namespace velmora::workflows {
class WorkflowRegistry;
struct PresetState;
}  // namespace velmora::workflows

namespace velmora::catalog {

// The engine's installed embedding names: a whole new list on every change,
// never changed in place.
using EmbeddingNames = std::shared_ptr<const std::vector<std::string>>;

// The files an install of `variant` of `p` queues, in order: its main file,
// the text encoder and VAE a UNet preset lacks, with `styles` its style
// LoRAs, and the auxiliary LoRA of its family; those installed left out.
std::vector<File> files_to_install(const Preset& p, const Variant& variant, const InstalledMap& installed,
                                   const workflows::PresetState& st, bool styles);

struct CatalogRoutesDeps {
    comfy::ComfyClient& comfy;
    workflows::WorkflowRegistry& workflows;
    model_index::ModelIndex& index;
    downloads::Downloads& downloads;
    config::Settings& settings;
    // Where the installed embeddings are kept: every read of the engine's
    // list puts a new one there.
    EmbeddingNames& embeddings;
};

// GET /api/catalog, POST /api/catalog/install and /styles, then the four
// /api/downloads/ routes, in table order. The listing's memo belongs to this
// registration.
void register_catalog_routes(net::Router& r, const CatalogRoutesDeps& deps);

// GET and PUT /api/embeddings, POST /api/embeddings/install.
void register_embedding_routes(net::Router& r, const CatalogRoutesDeps& deps);

// Reads the engine's embedding list into the installed embeddings (a whole
// new list); with `install_defaults` queues the chosen catalog embeddings it
// lacks. Any failure of the read, or an answer that is not a list, leaves
// everything as it was.
boost::asio::awaitable<void> _refresh_embeddings(const CatalogRoutesDeps& d, bool install_defaults = false);

}  // namespace velmora::catalog
