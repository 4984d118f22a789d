// Taking one node out of a graph while keeping it runnable: consumers of its
// outputs are rewired to what fed the matching inputs.
#include "workflows/apply/steps.hpp"

#include "core/py.hpp"

#include <map>
#include <vector>

namespace velmora::apply::detail {
namespace {

// A link whose source is exactly `node_id` (the number 5 is no link to "5").
bool links_to(const Json& v, std::string_view node_id) {
    if (!is_pair(v)) return false;
    const Json& src = v.get_array()[0];
    return src.is_string() && src.get_string() == node_id;
}

// Consumers of output slot s read the input the wiring map names for s, or
// lose the input when none serves it.
void rewire_bypassed(JsonObject& p, std::string_view node_id, const JsonObject& through) {
    const JsonObject& own = inputs_of(p, node_id);
    std::map<std::int64_t, Json> slots;
    for (const auto& kv : through) {
        std::int64_t slot = 0;
        try {
            slot = py_int(Json(kv.key()));
        } catch (const ValueError&) {
            throw ApplyError("The wiring map of node " + repr_str(node_id) +
                             " has a slot that is not a number: " + repr_str(kv.key()));
        }
        const Json& name = kv.value();
        slots[slot] = name.is_string() ? member(own, name.get_string()) : Json();
    }
    std::vector<std::string> drop;
    for (auto& kv : p) {
        JsonObject& inputs = inputs_of(kv.key(), kv.value());
        drop.clear();
        for (auto& in : inputs) {
            if (!links_to(in.value(), node_id)) continue;
            const auto it = slots.find(slot_of(in.value()));
            if (it == slots.end() || it->second.is_null()) {
                drop.emplace_back(in.key());
            } else {
                in.value() = it->second;
            }
        }
        for (const std::string& name : drop) erase_key(inputs, name);
    }
}

}  // namespace

std::array<Json, 2> _bypass_lora(JsonObject& p, std::string_view node_id) {
    const JsonObject& own = inputs_of(p, node_id);
    std::array<Json, 2> sources{member(own, "model"), member(own, "clip")};
    for (auto& kv : p) {
        for (auto& in : inputs_of(kv.key(), kv.value())) {
            if (!links_to(in.value(), node_id)) continue;
            const std::int64_t slot = slot_of(in.value());
            if ((slot == 0 || slot == 1) && !sources[slot].is_null()) in.value() = sources[slot];
        }
    }
    erase_key(p, node_id);
    return sources;
}

void _bypass_node(JsonObject& p, std::string_view node_id, const JsonObject& through,
                  std::unordered_set<std::string>* removed) {
    if (!p.contains(node_id) || (removed && removed->contains(std::string(node_id)))) return;
    rewire_bypassed(p, node_id, through);
    if (removed) {
        removed->emplace(node_id);
    } else {
        erase_key(p, node_id);
    }
}

}  // namespace velmora::apply::detail
