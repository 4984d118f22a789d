// The switchable steps of the conversion record that the analysed graph can
// still switch, and the bypass wiring of their nodes.
#include "workflows/analyze/analysis.hpp"

#include "core/py.hpp"

namespace velmora::analyze::detail {
namespace {

// A unit is kept when every node it names is a node of the graph.
bool kept(const GraphView& g, const Json& unit) {
    // A unit that is no object or has no node array is dropped; an empty node array passes, as no
    // name fails.
    const JsonObject* u = unit.if_object();
    const JsonArray* nodes = u ? member(*u, "nodes").if_array() : nullptr;
    if (!nodes) return false;
    for (const Json& n : *nodes) {
        if (!n.is_string() || !g.has_node(n.get_string())) return false;
    }
    return true;
}

// Null and 0 mean off, so a unit with default 1 starts on.
bool starts_off(const JsonObject& unit) {
    const Json& d = member(unit, "default");
    return d.is_null() || py_equal(d, Json(0));
}

}  // namespace

// Returns the units that survive and, on the way, marks missing LoRAs and optional missing models.
// It therefore needs the loras and missing_models lists already filled.
JsonArray apply_toggles(Analysis& a) {
    JsonArray units;
    if (const JsonArray* all = member(a.meta, "toggles").if_array()) {
        for (const Json& unit : *all) {
            if (kept(a.g, unit)) units.push_back(unit);
        }
    }
    std::unordered_set<std::string> off;
    // Nodes of units that start switched off; a file missing there does not stop a default run.
    for (const Json& unit : units) {
        if (!starts_off(unit.get_object())) continue;
        for (const Json& n : unit.at("nodes").get_array()) off.emplace(n.get_string());
    }
    for (Json& m : a.missing_models) {
        JsonObject& rec = m.as_object();
        const std::string_view node = rec.at("node").get_string();
        bool lora = false;
        if (rec.at("input").get_string() == "lora_name") {
            for (Json& l : a.loras) {
                if (l.at("node").get_string() != node) continue;
                // No early exit, so every LoRA record of this node is marked.
                l.as_object()["missing"] = true;
                lora = true;
            }
        }
        if (lora || off.contains(std::string(node))) rec["optional"] = true;
    }
    return units;
}

// Pass the units returned by apply_toggles: their "nodes" arrays are read here without a check.
// Wiring for nodes outside those units is left out.
JsonObject kept_passthrough(const Analysis& a, const JsonArray& toggles) {
    std::unordered_set<std::string> nodes;
    for (const Json& unit : toggles) {
        for (const Json& n : unit.at("nodes").get_array()) nodes.emplace(n.get_string());
    }
    JsonObject out;
    if (const JsonObject* all = member(a.meta, "passthrough").if_object()) {
        for (const auto& kv : *all) {
            if (nodes.contains(std::string(kv.key()))) out[kv.key()] = kv.value();
        }
    }
    return out;
}

}  // namespace velmora::analyze::detail
