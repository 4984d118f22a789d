// Link resolution: what feeds a node's input, followed through reroutes,
// primitives, Set/Get pairs, rgthree switches, bypassed nodes and subgraph
// borders until a node of the API prompt or a value is reached.
#include "comfy/convert/catalogue.hpp"
#include "comfy/convert/converter.hpp"
#include "comfy/convert/fields.hpp"
#include "core/py.hpp"

namespace velmora::convert::detail {

// Follows one link and adds one to depth for it. Callers that merely step from a node to one of
// its inputs pass depth on unchanged, so the limit counts links and not nodes. An unlinked input,
// a slot out of range and an unknown link id all resolve to nothing.
Resolution Converter::resolve_input(const Graph& g, const JsonObject& node, std::int64_t slot_index,
                                    int depth) {
    const JsonArray& inputs = array_member(node, "inputs");
    if (slot_index < 0 || static_cast<std::size_t>(slot_index) >= inputs.size()) return {};
    const JsonObject* input = inputs[static_cast<std::size_t>(slot_index)].if_object();
    if (!input) return {};
    const Json& link_id = member(*input, "link");
    if (link_id.is_null()) return {};
    const Link* link = g.links.find(to_id(link_id, "link id"));
    if (!link) return {};
    return resolve_output(g, link->origin_id, link->origin_slot, depth + 1);
}

Resolution Converter::resolve_output(const Graph& g, std::int64_t node_id, std::int64_t slot, int depth) {
    // Cycles are found by chain length, not by remembering visited nodes. The step counter below
    // is never reset, so it bounds the work of the whole conversion rather than of one chain.
    if (depth > MAX_LINK_DEPTH) throw ConversionError("Link cycle detected");
    if (++resolve_steps_ > MAX_RESOLVE_STEPS) throw ConversionError("Links too complex to resolve");
    if (node_id == SUBGRAPH_INPUT_NODE) return _resolve_subgraph_input(g, slot, depth);
    const JsonObject* const* found = g.nodes.find(node_id);
    if (!found) return {};
    const JsonObject& node = **found;
    const Json& type = member(node, "type");

    // Mode is tested before type, so a muted reroute or subgraph instance yields nothing and a
    // bypassed one takes the bypass route.
    if (mode_is(node, MODE_MUTED)) return {};
    if (mode_is(node, MODE_BYPASS) && !_toggleable(node)) return _passthrough(g, node, slot, depth);

    if (_is_frontend_only(type) && text_of(type).find("(rgthree)") != std::string::npos) {
        // Every output of an rgthree switch passes on its first linked input.
        const JsonArray& inputs = array_member(node, "inputs");
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            // The first linked input decides, even if it resolves to nothing; later ones are not
            // tried.
            if (is_linked(inputs[i])) return resolve_input(g, node, static_cast<std::int64_t>(i), depth);
        }
        return {};
    }

    if (const std::unique_ptr<Graph>* child = g.children.find(node_id)) {
        // The instance's output is fed from inside its subgraph.
        const Graph& inner = **child;
        // If output 1 of the definition has linkIds [12] and inner link 12 starts at output 0 of
        // node 5, the search goes on at that output inside the inner level.
        const JsonArray& outs = inner.definition ? array_member(*inner.definition, "outputs") : empty_array();
        if (slot < 0 || static_cast<std::size_t>(slot) >= outs.size()) return {};
        const JsonObject* out = outs[static_cast<std::size_t>(slot)].if_object();
        const JsonArray& link_ids = out ? array_member(*out, "linkIds") : empty_array();
        if (link_ids.empty()) return {};
        const Link* link = inner.links.find(to_id(link_ids.front(), "link id"));
        if (!link) return {};
        return resolve_output(inner, link->origin_id, link->origin_slot, depth + 1);
    }

    // Whichever output was asked for, a reroute passes on input 0.
    if (reroute_like(type)) return resolve_input(g, node, 0, depth);
    if (const JsonString* t = type.if_string()) {
        if (*t == "PrimitiveNode") {
            const JsonArray& values = array_member(node, "widgets_values");
            return values.empty() ? Resolution{} : Resolution::literal(values.front());
        }
        if (*t == "GetNode") return _resolve_get_node(node, depth);
    }
    // The node may still be missing from the prompt, for example when the catalogue lacks its
    // class; ui_to_api drops such references afterwards.
    return Resolution::ref(g, node_id, slot);
}

// Runs once, and needs levels_ to be filled. For a repeated text name try_emplace keeps the first
// in walk order, so an outer level wins over those nested in it. Names that are not text go into
// the list alone.
void Converter::index_set_nodes() {
    set_nodes_.emplace();
    for (const Graph* level : levels_) {
        for (const auto& [nid, node] : level->nodes) {
            const JsonString* type = member(*node, "type").if_string();
            if (!type || *type != "SetNode") continue;
            const Json& name = first_widget_value(*node);
            if (const JsonString* text = name.if_string())
                set_by_text_.try_emplace(*text, set_nodes_->size());
            set_nodes_->push_back({level, node, &name});
        }
    }
}

// A name is looked up across the whole workflow, whatever level asks.
Resolution Converter::_resolve_get_node(const JsonObject& node, int depth) {
    if (!set_nodes_) index_set_nodes();
    const Json& name = first_widget_value(node);
    const SetNode* match = nullptr;
    if (const JsonString* text = name.if_string()) {
        // A text name equals text names only, so the index decides.
        if (auto it = set_by_text_.find(*text); it != set_by_text_.end()) match = &(*set_nodes_)[it->second];
    } else {
        // Other names need a scan with Python equality, which also takes the first match in walk
        // order.
        for (const SetNode& s : *set_nodes_) {
            if (py_equal(*s.name, name)) {
                match = &s;
                break;
            }
        }
    }
    // Continues on the SetNode's own level, because its link ids have meaning only there.
    if (match) return resolve_input(*match->level, *match->node, 0, depth);
    warnings.push_back("GetNode '" + text_of(name) + "' has no matching SetNode");
    return {};
}

}  // namespace velmora::convert::detail
