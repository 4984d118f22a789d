/*
 * Indexes an API prompt by its links and answers questions about its nodes from the prompt and the
 * node catalogue. Construction checks each node's inputs and each link's slot, and the accessors
 * rely on that, so the prompt must stay alive and unchanged while a view is used. Class and title
 * are checked only when read. Literal lookup and the upstream walk both follow links from a
 * consumer to its source.
 */
#include "workflows/analyze/graph_view.hpp"

#include "core/py.hpp"

namespace velmora::analyze {
namespace {

std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

}  // namespace

namespace detail {

// The second element is not examined here; link_slot judges whether it is a usable slot.
bool _is_link(const Json& v) {
    const JsonArray* a = v.if_array();
    return a && a->size() == 2 && (*a)[0].is_string();
}

// Call only on a value that passed _is_link. The view points into the prompt's own text.
std::string_view link_source(const Json& link) {
    return link.get_array()[0].get_string();
}

std::int64_t link_slot(const Json& link) {
    try {
        // A ValueError from the conversion is turned into GraphError, so a bad slot is reported
        // like other malformed parts, with the source node named.
        return py_int(link.get_array()[1]);
    } catch (const ValueError& e) {
        throw GraphError("Malformed API prompt: a link from node " + quoted(link_source(link)) +
                         " has an output slot that is not a whole number (" + e.what() + ")");
    }
}

// The shared null lets callers chain if_object, if_string or truthy without testing for absence
// first. It is static because a reference to it is returned.
const Json& member(const JsonObject& obj, std::string_view key) {
    static const Json null_value;
    const Json* v = obj.if_contains(key);
    return v ? *v : null_value;
}

const JsonObject& checked_inputs(std::string_view nid, const Json& node) {
    const JsonObject* obj = node.if_object();
    if (!obj) throw GraphError("Malformed API prompt: node " + quoted(nid) + " is not an object");
    const Json* inputs = obj->if_contains("inputs");
    if (!inputs) throw GraphError("Malformed API prompt: node " + quoted(nid) + " has no inputs");
    const JsonObject* in = inputs->if_object();
    if (!in)
        throw GraphError("Malformed API prompt: the inputs of node " + quoted(nid) + " are not an object");
    return *in;
}

// A missing node gives nullptr, but a node that is present and malformed still throws.
const JsonObject* node_inputs(const JsonObject& prompt, std::string_view nid) {
    const Json* node = prompt.if_contains(nid);
    return node ? &checked_inputs(nid, *node) : nullptr;
}

}  // namespace detail

using detail::_is_link;
using detail::member;

GraphView::GraphView(const JsonObject& prompt, const JsonObject& object_info)
    : prompt(prompt), info(object_info) {
    for (const auto& kv : prompt) {
        for (const auto& in : detail::checked_inputs(kv.key(), kv.value())) {
            if (!_is_link(in.value())) continue;
            // An input "model" of node "3" holding ["4", 0] adds {"3", "model", 0} under "4".
            consumers[std::string(detail::link_source(in.value()))].push_back(
                {std::string(kv.key()), std::string(in.key()), detail::link_slot(in.value())});
        }
    }
}

// Every node was checked to be an object with an inputs object on construction.
const JsonObject& GraphView::node(std::string_view nid) const {
    const Json* n = prompt.if_contains(nid);
    if (!n) throw GraphError("Malformed API prompt: there is no node " + quoted(nid));
    return n->get_object();
}

const JsonObject& GraphView::inputs(std::string_view nid) const {
    return node(nid).at("inputs").get_object();
}

const Json* GraphView::input(std::string_view nid, std::string_view name) const {
    return inputs(nid).if_contains(name);
}

std::string_view GraphView::cls(std::string_view nid) const {
    const JsonString* s = member(node(nid), "class_type").if_string();
    if (!s) throw GraphError("Malformed API prompt: node " + quoted(nid) + " has no class_type text");
    return *s;
}

// Falls back to the class when _meta or the title is missing or empty. A value of the wrong kind
// that is not empty throws instead.
std::string_view GraphView::title(std::string_view nid) const {
    const Json& meta = member(node(nid), "_meta");
    if (truthy(meta)) {
        const JsonObject* m = meta.if_object();
        if (!m)
            throw GraphError("Malformed API prompt: the _meta of node " + quoted(nid) + " is not an object");
        const Json& t = member(*m, "title");
        if (truthy(t)) {
            const JsonString* s = t.if_string();
            if (!s)
                throw GraphError("Malformed API prompt: the title of node " + quoted(nid) + " is not a text");
            return *s;
        }
    }
    return cls(nid);
}

// A class the catalogue does not know yields the empty object, so its outputs have no type and
// is_output is judged on a null member.
const JsonObject& GraphView::node_info(std::string_view nid) const {
    const JsonObject* entry = member(info, cls(nid)).if_object();
    static const JsonObject empty;
    return entry ? *entry : empty;
}

const Json* GraphView::output_type(std::string_view nid, std::int64_t slot) const {
    const JsonArray* out = member(node_info(nid), "output").if_array();
    // A slot that is negative or past the list gives nullptr; with two outputs only 0 and 1 are
    // valid.
    if (!out || slot < 0 || static_cast<std::uint64_t>(slot) >= out->size()) return nullptr;
    return &(*out)[static_cast<std::size_t>(slot)];
}

bool GraphView::output_is(std::string_view nid, std::int64_t slot, std::string_view type) const {
    const Json* t = output_type(nid, slot);
    return t && t->is_string() && t->get_string() == type;
}

std::optional<convert::DeclaredInput> GraphView::input_spec(std::string_view nid,
                                                            std::string_view name) const {
    return convert::declared_input(node_info(nid), name);
}

bool GraphView::is_output(std::string_view nid) const {
    return truthy(member(node_info(nid), "output_node"));
}

// If "seed" of node 3 links to node 7, which holds "value": 42, the result is node 7 with input
// "value". A null value, or a link to an id that is not in the prompt, gives nothing.
std::optional<Target> GraphView::follow_literal(std::string_view nid, std::string_view name,
                                                int depth) const {
    // Depth starts at 0 and grows by one per link, which also ends the search when links form a
    // ring.
    if (depth > 8 || !has_node(nid)) return std::nullopt;
    const Json* v = input(nid, name);
    if (!v || v->is_null()) return std::nullopt;
    if (!_is_link(*v)) return Target{std::string(nid), std::string(name)};
    const std::string_view src = detail::link_source(*v);
    if (!has_node(src)) return std::nullopt;
    const JsonObject& src_inputs = inputs(src);

    // The input's own name is tried before the aliases.
    std::array<std::string_view, LITERAL_ALIASES.size() + 1> candidates{name};
    std::copy(LITERAL_ALIASES.begin(), LITERAL_ALIASES.end(), candidates.begin() + 1);
    // Literals under all names are tried before any link is followed, so a literal "text" wins
    // over a linked "value".
    for (std::string_view c : candidates) {
        const Json* cv = src_inputs.if_contains(c);
        if (cv && !_is_link(*cv)) return Target{std::string(src), std::string(c)};
    }
    for (std::string_view c : candidates) {
        // Only the first linked candidate is followed; if it leads nowhere, the others are not
        // tried.
        if (src_inputs.contains(c)) return follow_literal(src, c, depth + 1);
    }
    return std::nullopt;
}

UpstreamWalk GraphView::upstream(const std::vector<std::string>& starts) const {
    return UpstreamWalk(*this, starts);
}

// The starts count as seen from the beginning, so a link back to one does not queue it again.
UpstreamWalk::UpstreamWalk(const GraphView& g, const std::vector<std::string>& starts)
    : g_(g), queue_(starts.begin(), starts.end()), seen_(starts.begin(), starts.end()) {}

std::optional<std::string> UpstreamWalk::next() {
    if (queue_.empty()) return std::nullopt;
    std::string nid = std::move(queue_.front());
    queue_.pop_front();
    // A start that is not a node of the prompt is still returned, but adds no sources.
    if (const JsonObject* in = detail::node_inputs(g_.prompt, nid)) {
        for (const auto& kv : *in) {
            if (!_is_link(kv.value())) continue;
            const std::string_view src = detail::link_source(kv.value());
            if (!g_.has_node(src) || seen_.contains(std::string(src))) continue;
            // Marked when queued, not when taken out, so a node read by two consumers is queued
            // once. If 9 reads 8, 8 reads 3 and 4, and 3 reads 4, a walk from 9 gives 9, 8, 3, 4.
            seen_.emplace(src);
            queue_.emplace_back(src);
        }
    }
    return nid;
}

}  // namespace velmora::analyze
