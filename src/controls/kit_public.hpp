// The control kit of a preset as the web UI shows it.
#pragma once

#include "catalog/edit_mode.hpp"
#include "catalog/records.hpp"
#include "controls/kits.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::controls {

// The model name shown for one control type of a kit.
std::string _kit_model_label(const Kit& kit, std::string_view ctype);

// The kit record (method, types, files, missing nodes, preprocessor state
// and choices), or null when the preset's family has no kit.
Json kit_public(const catalog::Preset& preset, const catalog::InstalledMap& installed,
                const catalog::NodeTypes& node_types,
                const std::optional<std::filesystem::path>& ckpts_dir = {});
// The API description's schema of a kit record (not its null).
Json kit_record_schema();

}  // namespace velmora::controls
