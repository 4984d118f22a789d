// INTERIM workflow registry, replaced by the workflow-registry subsystem: it
// builds and caches no workflow list yet, so invalidating its cache has no
// effect; it does answer the engine's installed model files.
#pragma once

#include "catalog/edit_mode.hpp"
#include "comfy/client/client.hpp"
#include "comfy/convert/catalogue.hpp"
#include "core/py.hpp"

#include <boost/asio/awaitable.hpp>

#include <string_view>
#include <utility>

namespace velmora::config {
struct Settings;
}
namespace velmora::model_index {
class ModelIndex;
}

namespace velmora::workflows {

class WorkflowRegistry {
public:
    WorkflowRegistry(comfy::ComfyClient& comfy, const config::Settings&, model_index::ModelIndex&)
        : comfy_(comfy) {}

    // Empties the cache of the workflow list and analyses.
    void invalidate() {}

    // Model kind -> the file names the engine's loader nodes offer (the
    // engine's kept node catalogue); a loader the engine lacks adds nothing.
    boost::asio::awaitable<catalog::InstalledMap> _installed() {
        const auto info = co_await comfy_.object_info();
        const JsonObject* catalogue = info ? info->if_object() : nullptr;
        const auto choices = [&](std::string_view cls, std::string_view input, catalog::NameSet& into) {
            const JsonObject* node = catalogue ? get_object(*catalogue, cls) : nullptr;
            const JsonObject* inputs = node ? get_object(*node, "input") : nullptr;
            for (const char* group : {"required", "optional"}) {
                const JsonObject* specs = inputs ? get_object(*inputs, group) : nullptr;
                const JsonArray* spec = specs ? get_array(*specs, input) : nullptr;
                if (!spec || spec->empty()) continue;
                static const JsonObject no_options;
                const JsonObject* opts = spec->size() > 1 ? (*spec)[1].if_object() : nullptr;
                if (const JsonArray* list =
                        ::velmora::convert::combo_options((*spec)[0], opts ? *opts : no_options))
                    for (const Json& name : *list)
                        if (name.is_string()) into.emplace(name.get_string());
            }
        };
        catalog::InstalledMap out;
        choices("ControlNetLoader", "control_net_name", out["controlnet"]);
        choices("ModelPatchLoader", "name", out["model_patches"]);
        choices("LoraLoaderModelOnly", "lora_name", out["loras"]);
        choices("CLIPLoader", "clip_name", out["text_encoders"]);
        choices("CLIPLoaderGGUF", "clip_name", out["text_encoders"]);
        choices("VAELoader", "vae_name", out["vae"]);
        choices("CheckpointLoaderSimple", "ckpt_name", out["checkpoints"]);
        choices("UNETLoader", "unet_name", out["unets"]);
        choices("UnetLoaderGGUF", "unet_name", out["unets"]);
        out["main"] = out["unets"];
        out["main"].insert(out["checkpoints"].begin(), out["checkpoints"].end());
        co_return out;
    }

private:
    comfy::ComfyClient& comfy_;
};

}  // namespace velmora::workflows
