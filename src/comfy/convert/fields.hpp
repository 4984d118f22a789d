// Lenient readers for workflow fields: an absent, null or wrongly typed
// container reads as an empty one, so odd files are skipped over rather than
// refused. Only ids that cannot be made integers are refused.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::convert::detail {

const Json& null_json();
const JsonObject& empty_object();
const JsonArray& empty_array();

// The member's value, or null when absent.
const Json& member(const JsonObject& obj, std::string_view key);
// The member when it is an array / object, else an empty one.
const JsonArray& array_member(const JsonObject& obj, std::string_view key);
const JsonObject& object_member(const JsonObject& obj, std::string_view key);

// Python int() of an id or slot number (numbers truncate, decimal texts are
// read); ConversionError "Invalid <what>: <value>" when that is impossible.
std::int64_t to_id(const Json& value, std::string_view what);
// The same without the error.
std::optional<std::int64_t> try_id(const Json& value);

// Whether the node's `mode` (absent or null counting as 0) equals `mode`.
bool mode_is(const JsonObject& node, int mode);

// A value as text the way Python's str() writes it; empty for absent/null.
std::string text_of(const Json& value);
// The first element of the node's `widgets_values` array; null when it has none.
const Json& first_widget_value(const JsonObject& node);

// An input is linked when its `link` is present and not null.
bool is_linked(const Json& input);
// Whether any of the node's outputs has a non-empty `links` array.
bool has_linked_output(const JsonObject& node);

// The key an input takes in the API prompt: its widget's name when it stands
// for a widget, else its own name. Null when neither is a text.
const JsonString* api_name(const Json& input);

}  // namespace velmora::convert::detail
