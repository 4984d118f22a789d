// The model manager's routes: the whole index, a forced rescan, the family
// override, the favourite parts, the duplicate check, the engine's file list
// of one model folder, deletion, moves, LoRA notes and previews, the
// metadata lookup and custom links.
#pragma once

#include "model_index/model_index.hpp"
#include "catalog/records.hpp"
#include "config/hub_url.hpp"
#include "downloads/disk_space.hpp"
#include "model_index/remote_lookup.hpp"
#include "net/http_client.hpp"
#include "net/router.hpp"

#include <functional>

namespace velmora::model_index {

// The services are reached at every request, so the table can be built
// before start-up has made them.
struct ModelIndexRoutesDeps {
    std::function<ModelIndex&()> index;
    std::function<comfy::ComfyClient&()> comfy;
    // Empties the workflow registry's cache after installed files, overrides
    // or favourites changed.
    std::function<void()> invalidate_workflows;
    // The download queue: queue files under a group, and its list in the
    // web UI's form.
    std::function<void(const std::vector<catalog::File>&, const std::string&)> queue_downloads;
    std::function<JsonArray()> downloads_public;
    // The process-wide HTTP client and the model site's access token ("" for none).
    std::function<net::HttpClient&()> http;
    std::function<std::string()> civitai_token;
    // Free bytes on the volume of a folder (tests stand in for a full disk).
    downloads::FreeSpaceFn free_space = downloads::statvfs_free_space;
    // Where the metadata lookup asks.
    LookupSites lookup_sites = {config::civitai_base_url(), config::hf_base_url()};
};

// Registers the route of `method` and `path` when it is one of the model
// manager's routes; false for any other.
bool add_model_index_route(net::Router& router, const ModelIndexRoutesDeps& deps, std::string_view method,
                           std::string_view path);

// Every model index and model route but the folder listing, in table order.
void register_model_index_routes(net::Router& router, const ModelIndexRoutesDeps& deps);

// GET /api/models/{folder}: after every literal /api/models/ route.
void register_model_folder_route(net::Router& router, const ModelIndexRoutesDeps& deps);

// The engine folders GET /api/models/{folder} accepts.
inline constexpr std::string_view MODEL_FOLDERS[] = {"checkpoints", "clip",           "controlnet",
                                                     "diffusion_models", "loras",     "text_encoders",
                                                     "unet",        "upscale_models", "vae"};

}  // namespace velmora::model_index
