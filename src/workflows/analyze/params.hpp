// Parameter records typed from the node catalogue, and the file-name
// normaliser used when model names are compared with the catalogue's choices.
#pragma once

#include "workflows/analyze/graph_view.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::analyze::detail {

// A parameter over `targets`, whose first target gives the current value and,
// through the catalogue, the editor type, limits, step and choices. None when
// `targets` is empty.
std::optional<JsonObject> _param_from_spec(const GraphView& g, std::string_view key, std::string_view label,
                                           std::string_view group, const std::vector<Target>& targets);

// Backslashes to "/", then Unicode lower case.
std::string _norm(std::string_view s);

}  // namespace velmora::analyze::detail
