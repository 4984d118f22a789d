// Reading the engine's node catalogue: declared inputs, which of them are
// widgets, choice lists, and pairing a UI node's bare `widgets_values` array
// with input names.
#pragma once

#include "core/json.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace velmora::convert {

// One declared input of a catalogue entry. The pointers refer into the
// catalogue (or at a shared empty object when the input has no options).
struct DeclaredInput {
    std::string_view name;
    const Json* type = nullptr;
    const JsonObject* options = nullptr;
};

// The entry's required inputs, then its optional ones, each in declaration order.
std::vector<DeclaredInput> ordered_inputs(const JsonObject& info);

// The first of ordered_inputs(info) called `name`, found without listing them.
std::optional<DeclaredInput> declared_input(const JsonObject& info, std::string_view name);

// Whether a declared input has a value in `widgets_values`.
bool is_widget(const Json& type, const JsonObject& options);

// The choices of a choice input; nullptr when the input is not one.
const JsonArray* combo_options(const Json& type, const JsonObject& options);

// Input name to widget value for one UI node of the class `info` describes.
JsonObject map_widget_values(const JsonObject& info, const JsonObject& node);

namespace detail {

// Node types that exist only in the graph editor and never reach the engine.
bool _is_frontend_only(const Json& type);
// Whether an API prompt node is a LoRA loader.
bool _is_lora(const JsonObject& api_node);

}  // namespace detail
}  // namespace velmora::convert
