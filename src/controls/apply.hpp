// Inserting a request's control units and references into one run's copy
// of a built-in generation graph.
#pragma once

#include "catalog/edit_mode.hpp"
#include "catalog/records.hpp"
#include "controls/refusals.hpp"
#include "core/json.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::controls {

// A unit's "strength", "start" or "end" that is no number: CONTROL_VALUE_NOT_NUMBER
// of unit `n` (from 1) and member `key`.
class ControlValueError : public std::runtime_error {
public:
    ControlValueError(std::string n, std::string key)
        : std::runtime_error(CONTROL_VALUE_NOT_NUMBER.text({n, key})), n(std::move(n)), key(std::move(key)) {}
    std::string n, key;
};

// (control index, unit) in request order.
using IndexedUnits = std::vector<std::pair<std::size_t, const JsonObject*>>;

// Edits `p` so the enabled units with a picture in `images` (index as text ->
// engine image name) steer it through the family's kit; returns the warnings
// for units that did not run as asked. Throws ControlValueError.
std::vector<std::string> apply_controls(JsonObject& p, const catalog::Preset& preset,
                                        const JsonArray& controls, const JsonObject& images,
                                        const catalog::InstalledMap& installed,
                                        const std::optional<catalog::NodeTypes>& node_types);

// Wires up to two Krea 2 style references into the positive conditioning;
// returns the new (model, positive) links.
std::pair<Json, Json> _apply_krea2_style_refs(JsonObject& p, const IndexedUnits& style_refs,
                                              const JsonObject& images,
                                              const catalog::InstalledMap& installed,
                                              const std::optional<catalog::NodeTypes>& node_types,
                                              const Json& model, const Json& pos,
                                              std::vector<std::string>& warnings);

// Wires Qwen-Image 2.1 / MOSS-Image reference units into the edit encoder;
// returns the model link (changed only by the MOSS edit LoRA).
Json _apply_edit_refs(JsonObject& p, const catalog::Preset& preset, const JsonObject& refs,
                      const IndexedUnits& units, const JsonObject& images,
                      const catalog::InstalledMap& installed,
                      const std::optional<catalog::NodeTypes>& node_types, const Json& model,
                      std::vector<std::string>& warnings);

}  // namespace velmora::controls
