// The tree of graph levels (one per subgraph instance) and the crossing of a
// subgraph's input border from inside.
#include "comfy/convert/converter.hpp"
#include "comfy/convert/fields.hpp"
#include "core/py.hpp"

namespace velmora::convert::detail {

// Builds one level, then calls itself for each node whose type names a subgraph definition. Nodes,
// instance and definition stay pointers into the workflow's JSON, which must outlive the tree.
// `parent` is a plain pointer too and stays valid, since moving a unique_ptr does not move the
// Graph it owns.
std::unique_ptr<Graph> Converter::_build_graph(const Json& nodes, const Json& links, std::string prefix,
                                               const Graph* parent, const JsonObject* instance,
                                               const JsonObject* definition, int depth) {
    // A definition that contains itself would recurse without end; this limit turns it into an
    // error.
    if (depth > MAX_SUBGRAPH_DEPTH) throw ConversionError("Subgraphs nested too deeply");
    auto g = std::make_unique<Graph>();
    g->prefix = std::move(prefix);
    g->parent = parent;
    g->instance = instance;
    g->definition = definition;
    if (const JsonArray* items = nodes.if_array()) {
        for (const Json& item : *items) {
            const JsonObject* node = item.if_object();
            // Of two nodes with the same id the later one stays.
            if (node && node->contains("id"))
                g->nodes.insert_or_assign(to_id(node->at("id"), "node id"), node);
        }
    }
    if (definition) {
        // Every instance copies its definition; bound what the copies add up to.
        auto [it, added] = definition_bytes_.try_emplace(definition, 0);
        // Serialised once per definition, found again by its address, while the size is added for
        // each instance: 100 nodes placed three times count as 300 nodes and three times the
        // bytes.
        if (added) it->second = boost::json::serialize(*definition).size();
        subgraph_nodes_ += g->nodes.size();
        subgraph_bytes_ += it->second;
        // Checked before the children are built, so an oversized expansion stops early instead of
        // filling memory first.
        if (subgraph_nodes_ > MAX_SUBGRAPH_NODES || subgraph_bytes_ > MAX_SUBGRAPH_BYTES) {
            throw ConversionError("Subgraphs expand to too many nodes");
        }
    }
    g->links = _parse_links(links);
    for (const auto& [nid, node] : g->nodes) {
        const JsonString* type = member(*node, "type").if_string();
        if (!type) continue;
        auto def = subgraph_defs.find(*type);
        if (def == subgraph_defs.end()) continue;
        const JsonObject& d = *def->second;
        g->children.insert_or_assign(nid, _build_graph(member(d, "nodes"), member(d, "links"),
                                                       g->flat_id(nid) + ":", g.get(), node, &d, depth + 1));
    }
    return g;
}

// Turns a slot number of the definition into a name and looks that name up among the instance's
// inputs, as the two lists may differ in order. If slot 1 is named "seed" and the instance lists
// "seed" at position 0, position 0 is resolved in the parent level. An empty Resolution means
// nothing was found.
Resolution Converter::_resolve_subgraph_input(const Graph& g, std::int64_t slot, int depth) {
    if (!g.parent || !g.instance || !g.definition) return {};
    const JsonArray& defs = array_member(*g.definition, "inputs");
    if (slot < 0 || static_cast<std::size_t>(slot) >= defs.size()) return {};
    const JsonObject* def = defs[static_cast<std::size_t>(slot)].if_object();
    const Json& name = def ? member(*def, "name") : null_json();
    const JsonArray& inputs = array_member(*g.instance, "inputs");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const JsonObject* input = inputs[i].if_object();
        if (!input || !py_equal(member(*input, "name"), name)) continue;
        // The first input of that name decides, whatever it yields.
        if (!member(*input, "link").is_null()) {
            return resolve_input(*g.parent, *g.instance, static_cast<std::int64_t>(i), depth);
        }
        if (!member(*input, "widget").is_object()) return {};
        const Json* value = _instance_widget_value(*g.instance, name);
        return value ? Resolution::literal(*value) : Resolution{};
    }
    return {};
}

const Json* Converter::_instance_widget_value(const JsonObject& instance, const Json& name) {
    const Json& raw = member(instance, "widgets_values");
    if (const JsonObject* named = raw.if_object()) {
        const JsonString* key = name.if_string();
        return key ? named->if_contains(*key) : nullptr;
    }
    const JsonArray* values = raw.if_array();
    if (!values) return nullptr;

    // The instance stores its subgraph-input widgets in the order of its
    // proxyWidgets entries for id -1, or, in older files, of its widget inputs.
    std::size_t k = 0;
    bool found = false;
    const JsonArray& proxies = array_member(object_member(instance, "properties"), "proxyWidgets");
    // A non-empty proxyWidgets list decides alone; without a match there the inputs are not tried.
    if (!proxies.empty()) {
        const JsonString* wanted = name.if_string();
        for (const Json& entry : proxies) {
            const JsonArray* pair = entry.if_array();
            // Entries for other ids leave k alone. With ["5","steps"], ["-1","seed"],
            // ["-1","cfg"], the name "cfg" matches at k = 1.
            if (!pair || pair->size() < 2 || py_str((*pair)[0]) != "-1") continue;
            if (wanted && py_str((*pair)[1]) == *wanted) {
                found = true;
                break;
            }
            ++k;
        }
    } else {
        for (const Json& item : array_member(instance, "inputs")) {
            const JsonObject* input = item.if_object();
            if (!input || !member(*input, "widget").is_object()) continue;
            if (py_equal(member(*input, "name"), name)) {
                found = true;
                break;
            }
            ++k;
        }
    }
    // Without `found`, a name that matched nothing would yield the value after the last counted
    // widget.
    return found && k < values->size() ? &(*values)[k] : nullptr;
}

}  // namespace velmora::convert::detail
