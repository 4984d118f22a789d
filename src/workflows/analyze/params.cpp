/*
 * Builds the record an editor shows for one parameter. The first target is looked up in the graph
 * for the value and in the catalogue for the type; further targets are only listed and are not
 * checked for agreement.
 */
#include "workflows/analyze/params.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace velmora::analyze::detail {
namespace {

// The editor type of a value the catalogue does not describe; a boolean
// counts as an integer.
std::string_view type_of_value(const Json& value) {
    // For example "a" gives text, 0.5 float, 3 int, and null falls through to text.
    if (value.is_string()) return "text";
    if (value.is_double()) return "float";
    if (value.is_int64() || value.is_uint64() || value.is_bool()) return "int";
    return "text";
}

bool is_text(const Json& v, std::string_view s) {
    return v.is_string() && v.get_string() == s;
}

void set_limits(JsonObject& p, const JsonObject& opts) {
    p["min"] = member(opts, "min");
    p["max"] = member(opts, "max");
}

}  // namespace

std::optional<JsonObject> _param_from_spec(const GraphView& g, std::string_view key, std::string_view label,
                                           std::string_view group, const std::vector<Target>& targets) {
    if (targets.empty()) return std::nullopt;
    const Target& first = targets.front();
    const Json* current = g.input(first.node, first.input);
    const Json value = current ? *current : Json(nullptr);

    JsonArray pairs;
    pairs.reserve(targets.size());
    for (const Target& t : targets) pairs.push_back(JsonArray{Json(t.node), Json(t.input)});
    JsonObject p{
        {"key", key}, {"label", label}, {"group", group}, {"value", value}, {"targets", std::move(pairs)}};

    const auto spec = g.input_spec(first.node, first.input);
    // Without a catalogue entry the type comes from the value, and no limits, step or choices are
    // set.
    if (!spec) {
        p["type"] = type_of_value(value);
        return p;
    }
    const Json& typ = *spec->type;
    const JsonObject& opts = *spec->options;
    // Choices are tested first, so an input that has them becomes a select whatever its type says.
    if (const JsonArray* choices = convert::combo_options(typ, opts)) {
        p["type"] = "select";
        p["options"] = *choices;
    } else if (is_text(typ, "INT")) {
        // Only a parameter whose key is exactly "seed" gets the seed type.
        p["type"] = key == "seed" ? "seed" : "int";
        set_limits(p, opts);
        const Json* step = opts.if_contains("step");
        p["step"] = step ? *step : Json(1);
    } else if (is_text(typ, "FLOAT")) {
        p["type"] = "float";
        set_limits(p, opts);
        const Json* step = opts.if_contains("step");
        if (!step) step = opts.if_contains("round");
        // With no step, a round of 0.001 becomes the step. A step of 0 gives 0.01, and round is
        // not consulted then.
        p["step"] = step && truthy(*step) ? *step : Json(0.01);
    } else if (is_text(typ, "BOOLEAN")) {
        p["type"] = "bool";
    } else {
        p["type"] = "text";
        p["multiline"] = truthy(member(opts, "multiline"));
    }
    return p;
}

std::string _norm(std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), '\\', '/');
    return py_lower(out);
}

}  // namespace velmora::analyze::detail
