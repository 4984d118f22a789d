/*
 * Reads the fields of a control unit, with a fallback for missing ones, and stores finished nodes
 * in a graph object under their ids.
 */
#include "controls/unit.hpp"

#include "controls/apply.hpp"
#include "controls/refusals.hpp"
#include "core/py.hpp"

#include <cmath>

namespace velmora::controls {

// A unit without the key counts as enabled.
bool unit_enabled(const JsonObject& u) {
    const Json* v = u.if_contains("enabled");
    return !v || truthy(*v);
}

std::string unit_type(const JsonObject& u) {
    const Json* v = u.if_contains("type");
    if (!v || v->is_null()) return {};
    return py_str(*v);
}

double unit_number(const JsonObject& u, std::size_t index, std::string_view key, double def) {
    const Json* v = u.if_contains(key);
    if (!v) return def;
    // A failed conversion and a NaN or infinity both reach the throw below, which counts units
    // from 1: index 0 is reported as "1".
    try {
        const double d = py_float(*v);
        if (std::isfinite(d)) return d;
    } catch (const std::exception&) {
    }
    throw ControlValueError(std::to_string(index + 1), std::string(key));
}

void add_node(JsonObject& p, std::string_view nid, std::string_view cls, JsonObject inputs,
              const std::optional<std::string>& title) {
    JsonObject node{{"class_type", cls}, {"inputs", std::move(inputs)}};
    if (title) node["_meta"] = JsonObject{{"title", *title}};
    p[nid] = std::move(node);
}

}  // namespace velmora::controls
