// INTERIM part of the model index, replaced by the model-index subsystem: the
// folder where the control preprocessors keep their model files.
#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <optional>

namespace velmora::model_index {

// From the engine's model-folder map: the first "checkpoints" path that is a
// folder "checkpoints" inside a folder "models", two levels up, joined with
// custom_nodes/comfyui_controlnet_aux/ckpts; none otherwise.
inline std::optional<std::filesystem::path> preprocessors_dir(const JsonObject& folders) {
    const Json* entry = folders.if_contains("checkpoints");
    const JsonArray* spec = entry ? entry->if_array() : nullptr;
    if (!spec || spec->empty()) return std::nullopt;
    const JsonArray* paths = (*spec)[0].if_array();
    if (!paths) return std::nullopt;
    for (const Json& p : *paths) {
        if (!p.is_string()) continue;
        const std::filesystem::path path(std::string(p.as_string()));
        if (path.filename() == "checkpoints" && path.parent_path().filename() == "models")
            return path.parent_path().parent_path() / "custom_nodes" / "comfyui_controlnet_aux" / "ckpts";
    }
    return std::nullopt;
}

}  // namespace velmora::model_index
