// The starter model files fetched on the first start of a managed engine.
#pragma once

#include "comfy_manager/release.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::comfy_manager {

struct StarterModel {
    std::string label;
    std::string folder;    // below <engine>/ComfyUI/models
    std::string filename;  // stored under this name
    std::string url;
    std::vector<std::string> aliases;  // other names in the folder that count as this model
    std::uint64_t min_bytes = 1000000;  // a file counts only when strictly larger
    std::string sha256{};               // optional pin; empty: none
    bool operator==(const StarterModel&) const = default;
};

// STARTER_MODELS: the nine records in their fixed order, addressed on
// `sources`' hub.
std::vector<StarterModel> starter_models_of(const EngineSources& sources);

}  // namespace velmora::comfy_manager
