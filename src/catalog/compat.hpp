// Which model families a text encoder, VAE, ControlNet, model patch or
// embedding serves, judged from its file name, and whether a text encoder
// suits a preset.
#pragma once

#include "catalog/records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::catalog {

// Family ids without repeats, in the order the rules reach them; empty for a
// folder the rules do not cover. Never throws.
std::vector<std::string> detect_compat_families(std::string_view folder, std::string_view name);

// `compat_families` absent: the families come from detect_compat_families.
bool is_te_compatible(const Preset& preset, std::string_view name,
                      const std::optional<std::vector<std::string>>& compat_families = std::nullopt);

// "4b", "8b" or none: the parameter size a text-encoder file name states.
std::optional<std::string> _te_size_tag(std::string_view name);

}  // namespace velmora::catalog
