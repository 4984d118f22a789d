// The LoRA choices of one run: edits of the loaders the workflow has
// (switched off, another file, another strength), loaders of files that are
// not installed switched off, and extra LoRAs chained as model-only loaders
// between the sampler's model source and everything that read it.
#include "workflows/apply/steps.hpp"

#include "core/py.hpp"

#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velmora::apply::detail {
namespace {

// A number or a text holding one, when it is finite.
std::optional<double> finite_float(const Json& v) {
    try {
        const double d = py_float(v);
        if (std::isfinite(d)) return d;
    } catch (const ValueError&) {
    }
    return std::nullopt;
}

// A strength the caller gave; anything else fails the run.
double strength_of(const Json& v) {
    if (const auto d = finite_float(v)) return *d;
    throw ApplyError("LoRA strength is not a number: " + repr(v));
}

// Each existing loader's effective override, the caller's entries first.
JsonObject effective_overrides(const JsonObject& loras, const JsonObject* given) {
    JsonObject overrides = given ? *given : JsonObject{};
    for (const Json& e : array_or_empty(loras, "existing", "The schema's LoRA loaders")) {
        const JsonObject& loader = record(e, "A LoRA loader record");
        const Json& node = member(loader, "node");
        if (!node.is_string()) throw ApplyError("A LoRA loader record has no node");
        Json& entry = overrides[node.get_string()];
        if (entry.is_null()) entry = JsonObject{};
        if (!entry.is_object())
            throw ApplyError("The LoRA override of node " + repr(node) + " is not an object");
        JsonObject& ov = entry.get_object();
        if (!ov.contains("enabled"))
            ov["enabled"] = loader.contains("enabled") ? loader.at("enabled") : Json(true);
        if (!truthy(member(loader, "missing"))) continue;
        // A loader whose file is not installed goes, unless another file is picked.
        if (!loader.contains("name"))
            throw ApplyError("LoRA loader " + repr(node) + " is missing but has no name");
        const Json& name = member(ov, "name");
        if (py_equal(truthy(name) ? name : loader.at("name"), loader.at("name"))) ov["enabled"] = false;
    }
    return overrides;
}

using SourceMaps = std::unordered_map<std::string, std::array<Json, 2>>;

SourceMaps apply_overrides(JsonObject& graph, const JsonObject& overrides) {
    SourceMaps removed;
    for (const auto& kv : overrides) {
        const std::string nid = kv.key();
        if (!graph.contains(nid)) continue;
        const JsonObject& ov = record(kv.value(), "The LoRA override of node " + repr_str(nid));
        const Json& enabled = member(ov, "enabled");
        if (enabled.is_bool() && !enabled.get_bool()) {
            removed[nid] = _bypass_lora(graph, nid);
            continue;
        }
        JsonObject& inputs = inputs_of(graph, nid);
        if (truthy(member(ov, "name"))) inputs["lora_name"] = ov.at("name");
        double strength = 1.0;
        if (ov.contains("strength")) {
            strength = strength_of(ov.at("strength"));
        } else if (const Json* own = inputs.if_contains("strength_model")) {
            // A strength that arrives by link (or is no number) stays as wired.
            const auto d = finite_float(*own);
            if (!d) continue;
            strength = *d;
        }
        inputs["strength_model"] = strength;
        if (inputs.contains("strength_clip")) inputs["strength_clip"] = strength;
    }
    return removed;
}

// The anchor carried past removed loaders to what fed their model. Loaders
// that fed one another in a circle end the walk with no anchor.
Json walk_anchor(Json anchor, const SourceMaps& removed) {
    std::unordered_set<std::string> seen;
    while (!anchor.is_null()) {
        if (!is_pair(anchor)) throw ApplyError("The schema's LoRA anchor is not a [node, slot] pair");
        const Json& id = anchor.get_array()[0];
        const auto it = id.is_string() ? removed.find(std::string(id.get_string())) : removed.end();
        if (it == removed.end()) break;
        if (!seen.insert(it->first).second) return nullptr;
        const std::int64_t slot = slot_of(anchor);
        const Json& entry = slot == 0 || slot == 1 ? it->second[slot] : Json();
        anchor = is_pair(entry) ? Json(JsonArray{entry.get_array()[0], slot_of(entry)}) : Json();
    }
    return anchor;
}

struct Extra {
    Json name;
    double strength;
};

std::vector<Extra> active_extras(const JsonArray* loras) {
    std::vector<Extra> active;
    if (!loras) return active;
    for (const Json& e : *loras) {
        const JsonObject& rec = record(e, "An extra LoRA entry");
        const Json& name = member(rec, "name");
        if (!truthy(name)) continue;
        if (const Json* enabled = rec.if_contains("enabled"); enabled && !truthy(*enabled)) continue;
        active.push_back({name, rec.contains("strength") ? strength_of(rec.at("strength")) : 1.0});
    }
    return active;
}

// Chains the extra loaders from the anchor; every input that read the
// anchor reads the end of the chain. Only the model is patched.
void chain(JsonObject& graph, const JsonArray& anchor, const std::vector<Extra>& active,
           JsonObject& resolved) {
    const Json& src_id = anchor[0];
    const std::int64_t src_slot = slot_of(anchor);
    std::vector<std::pair<std::string, std::string>> consumers;
    for (auto& kv : graph) {
        for (const auto& in : inputs_of(kv.key(), kv.value())) {
            const Json& v = in.value();
            if (is_pair(v) && py_equal(v.get_array()[0], src_id) && slot_of(v) == src_slot)
                consumers.emplace_back(kv.key(), in.key());
        }
    }
    Json prev = JsonArray{src_id, src_slot};
    JsonArray listed;
    std::int64_t next = 0;
    for (const Extra& e : active) {
        // Loaders a graph saved from an earlier run holds keep their ids.
        const std::int64_t n = free_number(graph, "velmora_lora_", next);
        const std::string id = "velmora_lora_" + std::to_string(n);
        graph[id] =
            make_node("LoraLoaderModelOnly",
                      JsonObject{{"model", prev}, {"lora_name", e.name}, {"strength_model", e.strength}},
                      "Velmora LoRA " + std::to_string(n + 1));
        prev = make_link(id, 0);
        listed.push_back(JsonObject{{"name", e.name}, {"strength", e.strength}});
    }
    for (const auto& [nid, input] : consumers) inputs_of(graph, nid)[input] = prev;
    resolved["loras"] = std::move(listed);
}

}  // namespace

void apply_loras(JsonObject& graph, const JsonObject& schema, const ApplyArgs& args, JsonObject& resolved) {
    const JsonObject& loras = object_or_empty(schema, "loras", "The schema's loras");
    const SourceMaps removed = apply_overrides(graph, effective_overrides(loras, args.lora_overrides));
    const Json anchor = walk_anchor(member(loras, "anchor"), removed);
    const std::vector<Extra> active = active_extras(args.loras);
    if (!anchor.is_null() && !active.empty()) chain(graph, anchor.get_array(), active, resolved);
}

}  // namespace velmora::apply::detail
