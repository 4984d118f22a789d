// Reading and building the parts of an API prompt that the rewrites touch.
#include "workflows/apply/steps.hpp"

#include "core/py.hpp"

namespace velmora::apply::detail {

// A missing key and an explicit null look the same to callers. The reference points into `obj` or
// to the shared null, so it must not be used after `obj` changes.
const Json& member(const JsonObject& obj, std::string_view key) {
    static const Json null_value;
    const auto it = obj.find(key);
    return it == obj.end() ? null_value : it->value();
}

bool is_text(const Json& v, std::string_view s) {
    return v.is_string() && v.get_string() == s;
}

// Checks the shape only; source_text and slot_of index without checking, so callers test this
// first.
bool is_pair(const Json& v) {
    return v.is_array() && v.get_array().size() == 2;
}

// A numeric id is turned into text, so a link [5, 0] names node "5" here, while has_node accepts
// string ids only.
std::string source_text(const Json& link) {
    return py_str(link.get_array()[0]);
}

std::int64_t slot_of(const Json& link) {
    const Json& slot = link.get_array()[1];
    try {
        return py_int(slot);
    } catch (const ValueError&) {
        throw ApplyError("A link to node " + source_text(link) +
                         " has an output slot that is not a number: " + repr(slot));
    }
}

bool has_node(const JsonObject& graph, const Json& id) {
    return id.is_string() && graph.contains(id.get_string());
}

// The reference lies inside the graph's own storage; adding or removing nodes can invalidate it,
// so fetch it again afterwards.
JsonObject& inputs_of(JsonObject& graph, std::string_view nid) {
    const auto it = graph.find(nid);
    if (it == graph.end()) throw ApplyError("The graph has no node " + repr_str(nid));
    return inputs_of(nid, it->value());
}

JsonObject& inputs_of(std::string_view nid, Json& node) {
    if (JsonObject* in = inputs_if(node)) return *in;
    throw ApplyError("Node " + repr_str(nid) + " has no inputs");
}

// The lenient form for loops over a whole graph: a node that is no object, or has no inputs
// object, gives null instead of throwing.
JsonObject* inputs_if(Json& node) {
    JsonObject* n = node.if_object();
    if (!n) return nullptr;
    const auto in = n->find("inputs");
    return in == n->end() ? nullptr : in->value().if_object();
}

const JsonArray& array_or_empty(const JsonObject& obj, std::string_view key, std::string_view what) {
    static const JsonArray empty;
    const Json& v = member(obj, key);
    // Tested before the type, so null or an empty value of another type also counts as an empty
    // list; only a non-empty wrong type throws.
    if (!truthy(v)) return empty;
    if (!v.is_array()) throw ApplyError(std::string(what) + " is not a list");
    return v.get_array();
}

const JsonObject& object_or_empty(const JsonObject& obj, std::string_view key, std::string_view what) {
    static const JsonObject empty;
    const Json& v = member(obj, key);
    if (!truthy(v)) return empty;
    if (!v.is_object()) throw ApplyError(std::string(what) + " is not an object");
    return v.get_object();
}

// Stricter than object_or_empty: null is refused too.
const JsonObject& record(const Json& v, std::string_view what) {
    if (!v.is_object()) throw ApplyError(std::string(what) + " is not an object");
    return v.get_object();
}

Json make_link(std::string_view id, std::int64_t slot) {
    return JsonArray{Json(id), Json(slot)};
}

Json make_node(Json cls, JsonObject inputs, std::string_view title) {
    JsonObject node;
    node["class_type"] = std::move(cls);
    node["inputs"] = std::move(inputs);
    node["_meta"] = JsonObject{{"title", title}};
    return node;
}

// With `next` at 3 and numbers 3 and 4 taken, this returns 5 and leaves `next` at 6, so a shared
// counter gives no number twice, even before the node is added.
std::int64_t free_number(const JsonObject& graph, std::string_view prefix, std::int64_t& next) {
    // Bounded by the graph's size: at most that many numbers are taken.
    while (graph.contains(std::string(prefix) + std::to_string(next))) ++next;
    return next++;
}

void erase_nodes(JsonObject& graph, const std::unordered_set<std::string>& ids) {
    if (ids.empty()) return;
    // One rebuild for all of them: removing members one at a time would
    // rebuild the whole graph for each.
    JsonObject kept(graph.storage());
    kept.reserve(graph.size());
    for (auto& kv : graph) {
        // Walking in order keeps the remaining nodes in their sequence, and moving the values
        // avoids copying each node's inputs.
        if (!ids.contains(std::string(kv.key()))) kept.emplace(kv.key(), std::move(kv.value()));
    }
    graph = std::move(kept);
}

}  // namespace velmora::apply::detail
