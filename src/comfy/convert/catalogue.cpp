/*
 * Reads the engine's node declarations and uses them to give a saved node's widget values their
 * input names. Declarations are first flattened into one ordered list, required inputs before
 * optional ones; map_widget_values then walks that list and the saved values side by side, so the
 * order and the widget test together decide which value lands where. The type and options of a
 * declared input are pointers into the declaration, which must outlive them. The last two
 * functions classify nodes and need no declaration.
 */
#include "comfy/convert/catalogue.hpp"

#include "comfy/convert/fields.hpp"
#include "core/py.hpp"

#include <algorithm>
#include <array>

namespace velmora::convert {
namespace {

using detail::array_member;
using detail::empty_object;
using detail::member;
using detail::object_member;

constexpr std::array<std::string_view, 5> _WIDGET_TYPES{"STRING", "INT", "FLOAT", "COMBO", "BOOLEAN"};
// Texts that map_widget_values skips when they follow a seed-like integer widget.
constexpr std::array<std::string_view, 4> _CONTROL_VALUES{"randomize", "increment", "decrement", "fixed"};
constexpr std::array<std::string_view, 6> _FRONTEND_ONLY{"PrimitiveNode", "MarkdownNote", "Note",
                                                         "Reroute",       "GetNode",      "SetNode"};
constexpr std::array<std::string_view, 5> _RGTHREE_EDITOR_WORDS{"Bypasser", "Muter", "Bookmark", "Label",
                                                                "Comment"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& table, std::string_view s) {
    return std::find(table.begin(), table.end(), s) != table.end();
}

bool is_text(const Json& value, std::string_view text) {
    const JsonString* s = value.if_string();
    return s && *s == text;
}

// ["INT", {"min": 0}] gives the type "INT" and its options; [["a", "b"]] gives the list of choices
// as the type. An entry that is no list, or an empty one, is itself the type. Options fall back to
// a shared empty record, so the pointer is never null.
DeclaredInput declared(std::string_view name, const Json& entry) {
    const Json* type = &entry;
    const JsonObject* options = &empty_object();
    if (const JsonArray* a = entry.if_array(); a && !a->empty()) {
        type = &a->front();
        if (a->size() >= 2 && (*a)[1].is_object()) options = &(*a)[1].get_object();
    }
    return {name, type, options};
}

void append_section(std::vector<DeclaredInput>& out, const JsonObject& spec, const JsonObject& order,
                    std::string_view section) {
    const JsonObject& group = object_member(spec, section);
    const auto add = [&](std::string_view name, const Json& entry) { out.push_back(declared(name, entry)); };
    const JsonArray& names = array_member(order, section);
    // Without an order the section's own key order counts. With one, ["b", "a"] yields b before a,
    // inputs it does not name are left out, and names without a declaration are skipped.
    if (names.empty()) {
        for (const auto& kv : group) add(kv.key(), kv.value());
        return;
    }
    for (const Json& name : names) {
        const JsonString* s = name.if_string();
        if (!s) continue;
        if (const Json* entry = group.if_contains(*s)) add(*s, *entry);
    }
}

}  // namespace

std::vector<DeclaredInput> ordered_inputs(const JsonObject& info) {
    const JsonObject& spec = object_member(info, "input");
    const JsonObject& order = object_member(info, "input_order");
    std::vector<DeclaredInput> out;
    append_section(out, spec, order, "required");
    append_section(out, spec, order, "optional");
    return out;
}

// Finds one input by the same rules as ordered_inputs without building the list. A name found in
// both sections is taken from "required".
std::optional<DeclaredInput> declared_input(const JsonObject& info, std::string_view name) {
    const JsonObject& spec = object_member(info, "input");
    const JsonObject& order = object_member(info, "input_order");
    for (const std::string_view section : {std::string_view("required"), std::string_view("optional")}) {
        // A section with an order lists only the inputs named in it.
        const JsonArray& names = array_member(order, section);
        if (!names.empty() && std::none_of(names.begin(), names.end(), [&](const Json& n) { return is_text(n, name); }))
            continue;
        const JsonObject& group = object_member(spec, section);
        // The name is taken from the declaration's key, not from the argument, so the result does
        // not lean on the caller's string.
        if (const auto it = group.find(name); it != group.end()) return declared(it->key(), it->value());
    }
    return std::nullopt;
}

// "forceInput" is tested first because it turns even an INT or a list of choices into a plain link
// input.
bool is_widget(const Json& type, const JsonObject& options) {
    if (truthy(member(options, "forceInput"))) return false;
    if (type.is_array()) return true;
    const JsonString* s = type.if_string();
    return s && one_of(_WIDGET_TYPES, *s);
}

// Choices come in two forms: the type is itself the list, or it is "COMBO" with the list under
// "options". Null means no combo, or a COMBO whose list is absent.
const JsonArray* combo_options(const Json& type, const JsonObject& options) {
    if (const JsonArray* a = type.if_array()) return a;
    if (is_text(type, "COMBO")) return member(options, "options").if_array();
    return nullptr;
}

// Positional values are matched by order alone. With the inputs model (MODEL), seed (INT) and
// steps (INT), the values [42, "randomize", 20] give seed 42 and steps 20: model takes no value
// and "randomize" is stepped over.
JsonObject map_widget_values(const JsonObject& info, const JsonObject& node) {
    JsonObject result;
    const Json& raw = member(node, "widgets_values");
    if (const JsonObject* named = raw.if_object()) {
        // Named values carry their input names themselves; nested objects are
        // editor state, except a wrapped value.
        for (const auto& kv : *named) {
            const JsonObject* obj = kv.value().if_object();
            // A wrapped value is copied with its wrapper, not unpacked here.
            if (!obj || obj->contains("__value__")) result[kv.key()] = kv.value();
        }
        return result;
    }
    const JsonArray* values = raw.if_array();
    if (!values) return result;
    const std::vector<DeclaredInput> inputs = ordered_inputs(info);
    const auto widgets = std::count_if(inputs.begin(), inputs.end(), [](const DeclaredInput& in) {
        return is_widget(*in.type, *in.options);
    });
    // Older editors stored the control value as a boolean. It is read as one
    // only when the node holds more values than widgets, so a real boolean
    // widget after the seed keeps its value.
    const bool surplus = values->size() > static_cast<std::size_t>(widgets);
    std::size_t idx = 0;
    for (const DeclaredInput& in : inputs) {
        if (!is_widget(*in.type, *in.options)) continue;
        // When values run out, the remaining widgets stay absent from the result instead of
        // becoming null.
        if (idx >= values->size()) break;
        result[in.name] = (*values)[idx];
        ++idx;
        // The editor stores a control value ("randomize", ...) behind seed-like
        // integer widgets; it is no input of the engine.
        if (is_text(*in.type, "INT") && idx < values->size()) {
            const bool controlled = truthy(member(*in.options, "control_after_generate")) ||
                                    in.name == "seed" || in.name == "noise_seed";
            const Json& next = (*values)[idx];
            const JsonString* text = next.if_string();
            // For a seed followed by a BOOLEAN widget, [7, true, false] has three values for two
            // widgets, so true is skipped and the widget gets false. [7, true] has no surplus, so
            // the widget gets true.
            if (controlled && ((text && one_of(_CONTROL_VALUES, *text)) || (next.is_bool() && surplus))) ++idx;
        }
    }
    return result;
}

namespace detail {

// The fixed names must match whole, the editor words anywhere in a type that also contains
// "(rgthree)". So "Label (rgthree)" is frontend-only, while "Power Lora Loader (rgthree)" is not.
bool _is_frontend_only(const Json& type) {
    if (type.is_null()) return false;
    const std::string t = text_of(type);
    if (one_of(_FRONTEND_ONLY, t)) return true;
    if (t.find("(rgthree)") == std::string::npos) return false;
    return std::any_of(_RGTHREE_EDITOR_WORDS.begin(), _RGTHREE_EDITOR_WORDS.end(),
                       [&](std::string_view w) { return t.find(w) != std::string::npos; });
}

// Judged by the inputs rather than the class name, so loaders from extensions count too. Only the
// keys' presence matters, whatever they hold.
bool _is_lora(const JsonObject& api_node) {
    const JsonObject& inputs = object_member(api_node, "inputs");
    return inputs.contains("lora_name") && inputs.contains("strength_model");
}

}  // namespace detail
}  // namespace velmora::convert
