// Reading one control unit of a request and adding graph nodes.
#pragma once

#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::controls {

bool unit_enabled(const JsonObject& u);
// "type" as text; empty when missing or null.
std::string unit_type(const JsonObject& u);
// `key` as a float, `def` when missing; ControlValueError naming the unit and key otherwise.
double unit_number(const JsonObject& u, std::size_t index, std::string_view key, double def);

// Stores a node under `nid` ("class_type", "inputs", "_meta" with the title;
// no "_meta" without a title).
void add_node(JsonObject& p, std::string_view nid, std::string_view cls, JsonObject inputs,
              const std::optional<std::string>& title);

}  // namespace velmora::controls
