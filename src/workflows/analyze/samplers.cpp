/*
 * Recognises samplers by the inputs they have and the outputs their catalogue entry lists, not by
 * class name. _earliest_latent_sampler uses that test to walk back through a chain of passes, and
 * _sampler_cluster looks one link back for helper nodes.
 */
#include "workflows/analyze/samplers.hpp"

#include <array>
#include <deque>
#include <unordered_set>

namespace velmora::analyze::detail {
namespace {

// The inputs through which a sampler receives the latent it starts from.
constexpr std::array<std::string_view, 3> _SAMPLER_LATENT_INPUTS{"latent_image", "samples", "latent"};
// The inputs through which any other node passes a latent or an image on.
constexpr std::array<std::string_view, 8> _LATENT_LINEAGE_INPUTS{
    "latent_image", "samples", "latent", "samples_to", "samples_from", "pixels", "image", "images"};
// The order matters: find_model_anchor takes the first cluster member with a linked model.
constexpr std::array<std::string_view, 4> _CLUSTER_INPUTS{"guider", "sampler", "sigmas", "noise"};

}  // namespace

bool _is_sampler(const GraphView& g, std::string_view nid) {
    const JsonObject& in = g.inputs(nid);
    if (!in.contains("latent_image")) return false;
    // A node with no output list in the catalogue is not taken for a sampler.
    const JsonArray* out = member(g.node_info(nid), "output").if_array();
    if (!out) return false;
    bool latent = false;
    for (const Json& t : *out) latent = latent || (t.is_string() && t.get_string() == "LATENT");
    return latent && (in.contains("positive") || in.contains("guider"));
}

// Breadth first, the last sampler visited wins. If sampler "9" takes its latent from upscaler "8",
// which takes samples from sampler "3", the result moves from "9" to "3".
std::string _earliest_latent_sampler(const GraphView& g, std::string_view start) {
    std::string result(start);
    std::unordered_set<std::string> seen{result};
    std::deque<std::string> queue{result};
    while (!queue.empty()) {
        const std::string nid = std::move(queue.front());
        queue.pop_front();
        if (!g.has_node(nid)) continue;
        const bool sampler = _is_sampler(g, nid);
        if (sampler) result = nid;
        const JsonObject& in = g.inputs(nid);
        const auto follow = [&](const auto& names) {
            for (std::string_view name : names) {
                const Json* v = in.if_contains(name);
                if (!v || !_is_link(*v)) continue;
                const std::string src(link_source(*v));
                // Marking ids as seen when queued keeps a loop from queuing a node twice.
                if (g.has_node(src) && seen.insert(src).second) queue.push_back(src);
            }
        };
        if (sampler) {
            follow(_SAMPLER_LATENT_INPUTS);
        } else {
            follow(_LATENT_LINEAGE_INPUTS);
        }
    }
    return result;
}

std::vector<std::string> _sampler_cluster(const GraphView& g, std::string_view sampler) {
    std::vector<std::string> cluster{std::string(sampler)};
    const JsonObject& in = g.inputs(sampler);
    for (std::string_view name : _CLUSTER_INPUTS) {
        const Json* v = in.if_contains(name);
        // Links to ids outside the prompt are left out, but the sampler itself is added unchecked.
        if (v && _is_link(*v) && g.has_node(link_source(*v))) cluster.emplace_back(link_source(*v));
    }
    return cluster;
}

}  // namespace velmora::analyze::detail
