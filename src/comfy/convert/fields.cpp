/*
 * Reads workflow fields so that callers can chain lookups without null checks. The accessors
 * return references, either into the object passed in or to static empty values that live as long
 * as the program, so the source object must outlive the result. Ids, modes and texts are converted
 * by Python's rules, and to_id alone turns a bad value into a ConversionError.
 */
#include "comfy/convert/fields.hpp"

#include "comfy/convert/formats.hpp"
#include "core/py.hpp"
#include "core/text.hpp"

namespace velmora::convert::detail {

const Json& null_json() {
    static const Json value;
    return value;
}

const JsonObject& empty_object() {
    static const JsonObject value;
    return value;
}

const JsonArray& empty_array() {
    static const JsonArray value;
    return value;
}

const Json& member(const JsonObject& obj, std::string_view key) {
    const Json* v = obj.if_contains(key);
    return v ? *v : null_json();
}

const JsonArray& array_member(const JsonObject& obj, std::string_view key) {
    const JsonArray* a = member(obj, key).if_array();
    return a ? *a : empty_array();
}

const JsonObject& object_member(const JsonObject& obj, std::string_view key) {
    const JsonObject* o = member(obj, key).if_object();
    return o ? *o : empty_object();
}

std::optional<std::int64_t> try_id(const Json& value) {
    try {
        return py_int(value);
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

std::int64_t to_id(const Json& value, std::string_view what) {
    if (auto id = try_id(value)) return *id;
    // Keep the message short whatever the file holds there.
    std::string shown = repr(value);
    if (cp_len(shown) > 40) shown = cp_prefix(shown, 40) + "...";
    throw ConversionError("Invalid " + std::string(what) + ": " + shown);
}

bool mode_is(const JsonObject& node, int mode) {
    const Json& m = member(node, "mode");
    // A missing mode matches 0 only, so such a node is neither muted (2) nor bypassed (4).
    if (m.is_null()) return mode == 0;
    return py_equal(m, Json(mode));
}

std::string text_of(const Json& value) {
    // Null is caught first because Python's str() would write it as "None", which would then pass
    // for a real title or name.
    if (value.is_null()) return {};
    if (const JsonString* s = value.if_string()) return std::string(*s);
    return py_str(value);
}

const Json& first_widget_value(const JsonObject& node) {
    const JsonArray& values = array_member(node, "widgets_values");
    return values.empty() ? null_json() : values.front();
}

bool is_linked(const Json& input) {
    const JsonObject* obj = input.if_object();
    return obj && !member(*obj, "link").is_null();
}

bool has_linked_output(const JsonObject& node) {
    for (const Json& out : array_member(node, "outputs")) {
        const JsonObject* obj = out.if_object();
        if (obj && !array_member(*obj, "links").empty()) return true;
    }
    return false;
}

const JsonString* api_name(const Json& input) {
    const JsonObject* obj = input.if_object();
    if (!obj) return nullptr;
    if (const JsonObject* widget = member(*obj, "widget").if_object()) {
        const JsonString* name = member(*widget, "name").if_string();
        // An empty widget name falls through to the input's own name: name "a" with widget name
        // "seed" gives "seed", with widget name "" gives "a". An empty own name is returned as it
        // is.
        if (name && !name->empty()) return name;
    }
    return member(*obj, "name").if_string();
}

}  // namespace velmora::convert::detail
