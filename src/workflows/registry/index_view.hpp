// What the registry reads of the model index: the installed main files that
// serve a preset, the installed text encoders and VAEs, and the favourites.
// The index implements it; tests give fixed records.
#pragma once

#include "catalog/records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::workflows {

// One installed model file as the index knows it.
struct ModelInfo {
    std::string name;    // path below its engine model folder, as the engine lists it
    std::string folder;  // engine model folder
    std::vector<std::string> compat_families;
};

class ModelIndexView {
public:
    virtual ~ModelIndexView() = default;
    // Installed main files that run the preset, best first.
    virtual std::vector<ModelInfo> files_for(const catalog::Preset& preset) const = 0;
    // Installed files of the folders "text_encoders" and "vae", in the index's order.
    virtual std::vector<ModelInfo> parts() const = 0;
    // The favourite text encoder (`kind` "te") or VAE ("vae") of a family.
    virtual std::optional<std::string> get_favorite_part(std::string_view family, std::string_view kind) const = 0;
};

}  // namespace velmora::workflows
