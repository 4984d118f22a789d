// Soft edges for an injected inpaint mask: the model of every sampler that
// starts from the mask passes a DifferentialDiffusion node, so partly masked
// pixels are regenerated less than the fully masked core.
#include "workflows/apply/steps.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velmora::apply::detail {
namespace {

constexpr std::string_view MASK_SUFFIX = "_velmora_mask";
// How many nodes up the model chain an existing DifferentialDiffusion is sought.
constexpr int DIFFDIFF_SEARCH = 32;

// The source id of a link as text; empty for any other value.
std::string link(const Json& v) {
    return is_pair(v) ? source_text(v) : std::string();
}

bool has_diffdiff(JsonObject& p, Json src) {
    for (int count = 0; count < DIFFDIFF_SEARCH; ++count) {
        const std::string id = link(src);
        if (id.empty() || !p.contains(id)) return false;
        const JsonObject& inputs = inputs_of(p, id);
        if (is_text(member(p.at(id).get_object(), "class_type"), "DifferentialDiffusion")) return true;
        src = member(inputs, "model");
    }
    return false;
}

const JsonObject& inputs_or_empty(const Json& node) {
    static const JsonObject empty;
    const JsonObject* n = node.if_object();
    const JsonObject* in = n ? member(*n, "inputs").if_object() : nullptr;
    return in ? *in : empty;
}

}  // namespace

void _differential_diffusion(JsonObject& p) {
    std::unordered_set<std::string> masks;
    for (const auto& kv : p) {
        if (ends_with(kv.key(), MASK_SUFFIX)) masks.emplace(kv.key());
    }
    if (masks.empty()) return;

    std::vector<std::string> holders;
    std::unordered_set<std::string> seen;
    for (const auto& kv : p) {
        const JsonObject& inputs = inputs_or_empty(kv.value());
        const bool from_mask = std::any_of(inputs.begin(), inputs.end(),
                                           [&](const auto& in) { return masks.contains(link(in.value())); });
        if (!from_mask) continue;
        std::string holder;
        if (inputs.contains("model")) {
            holder = kv.key();
        } else {
            const std::string g = link(member(inputs, "guider"));
            if (!g.empty() && p.contains(g) && inputs_of(p, g).contains("model")) holder = g;
        }
        if (!holder.empty() && seen.insert(holder).second) holders.push_back(std::move(holder));
    }

    std::unordered_map<std::string, std::string> wrappers;  // wrapper key to node id
    std::int64_t next = 0;
    for (const std::string& h : holders) {
        const Json src = member(inputs_of(p, h), "model");
        if (!is_pair(src) || has_diffdiff(p, src)) continue;
        const std::string key = source_text(src) + ":" + py_str(src.get_array()[1]);
        auto it = wrappers.find(key);
        if (it == wrappers.end()) {
            // A graph saved from an earlier run may already hold wrappers:
            // their ids are skipped, so those nodes keep feeding their samplers.
            const std::string id =
                "velmora_diffdiff_" + std::to_string(free_number(p, "velmora_diffdiff_", next));
            p[id] = make_node("DifferentialDiffusion", JsonObject{{"model", src}}, "Velmora soft mask");
            it = wrappers.emplace(key, id).first;
        }
        inputs_of(p, h)["model"] = make_link(it->second, 0);
    }
}

}  // namespace velmora::apply::detail
