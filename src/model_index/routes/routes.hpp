// The model manager's routes: the whole index, a forced rescan, the family
// override, the favourite parts, the duplicate check, the upload, the
// engine's file list of one model folder, deletion, moves, LoRA notes and
// previews, the metadata lookup and custom links.
#pragma once

#include "config/hub_url.hpp"
#include "downloads/disk_space.hpp"
#include "model_index/remote_lookup.hpp"

#include <functional>
#include <string_view>

namespace velmora::comfy {
class ComfyClient;
}
namespace velmora::config {
struct Settings;
}
namespace velmora::downloads {
class Downloads;
}
namespace velmora::net {
class Router;
}

namespace velmora::model_index {

class ModelIndex;

struct ModelIndexRoutesDeps {
    ModelIndex& index;
    comfy::ComfyClient& comfy;
    // Empties the workflow registry's cache after installed files,
    // overrides or favourites changed.
    std::function<void()> invalidate_workflows;
    // Custom links are queued here, and answered with its list.
    downloads::Downloads& downloads;
    // The process-wide HTTP client, for the metadata lookup.
    net::HttpClient& http;
    // The model site's access token is read at each lookup.
    const config::Settings& settings;
    // Free bytes on the volume of a folder (tests stand in for a full disk).
    downloads::FreeSpaceFn free_space = downloads::statvfs_free_space;
    // Where the metadata lookup asks.
    LookupSites lookup_sites = {config::civitai_base_url(), config::hf_base_url()};
};

// Every model index and model route but the folder listing, in table order.
void register_model_index_routes(net::Router& r, const ModelIndexRoutesDeps& deps);

// GET /api/models/{folder}: after every literal /api/models/ route.
void register_model_folder_route(net::Router& r, const ModelIndexRoutesDeps& deps);

// The engine folders GET /api/models/{folder} accepts.
inline constexpr std::string_view MODEL_FOLDERS[] = {
    "checkpoints", "clip",           "controlnet", "diffusion_models", "loras", "text_encoders",
    "unet",        "upscale_models", "vae"};

}  // namespace velmora::model_index
