/*
 * Walks the graph backwards, from a node to the sources of its linked inputs, depth first with a
 * stack and a set of seen ids that ends loops. _upstream can stop at its first hit, while
 * _upstream_image has to finish the walk, because one sampler or VAE decoder anywhere behind the
 * start cancels the answer.
 */
#include "workflows/analyze/lineage.hpp"

#include "workflows/analyze/samplers.hpp"

#include <string>
#include <unordered_set>
#include <vector>

namespace velmora::analyze::detail {
namespace {

void push_sources(std::vector<std::string>& stack, const JsonObject& inputs) {
    for (const auto& kv : inputs) {
        if (_is_link(kv.value())) stack.emplace_back(link_source(kv.value()));
    }
}

}  // namespace

bool _upstream(const JsonObject& prompt, std::string_view start, std::string_view target) {
    std::vector<std::string> stack{std::string(start)};
    std::unordered_set<std::string> seen;
    while (!stack.empty()) {
        const std::string nid = std::move(stack.back());
        stack.pop_back();
        // Tested before the node is looked up, so a link to an id absent from the prompt still
        // counts as a hit.
        if (nid == target) return true;
        if (seen.contains(nid)) continue;
        const JsonObject* inputs = node_inputs(prompt, nid);
        if (!inputs) continue;
        seen.insert(nid);
        push_sources(stack, *inputs);
    }
    return false;
}

bool _is_vae_decode(const GraphView& g, std::string_view nid) {
    return g.cls(nid).find("VAEDecode") != std::string_view::npos;
}

bool _upstream_image(const GraphView& g, std::string_view start, std::string_view target) {
    bool found = false;
    std::vector<std::string> stack{std::string(start)};
    std::unordered_set<std::string> seen;
    while (!stack.empty()) {
        const std::string nid = std::move(stack.back());
        stack.pop_back();
        if (seen.contains(nid) || !g.has_node(nid)) continue;
        seen.insert(nid);
        if (_is_sampler(g, nid) || _is_vae_decode(g, nid)) return false;
        // Only noted, not returned: nodes still on the stack may turn out to be generated.
        if (nid == target) found = true;
        push_sources(stack, g.inputs(nid));
    }
    return found;
}

}  // namespace velmora::analyze::detail
