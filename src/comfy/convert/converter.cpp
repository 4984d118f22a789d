/*
 * Turns a UI workflow into the API prompt and its record. Constructing a Converter indexes the
 * subgraph definitions, builds the tree of graph levels and lists it parent first; run() then goes
 * through that list, emits nodes, notes promoted widgets and gathers toggles last. ui_to_api
 * drives this, then drops inputs that point at nodes which never reached the prompt, and only
 * after that decides which promoted widgets survive. Levels and lookup tables hold pointers into
 * the workflow, so it must stay alive and unchanged throughout.
 */
#include "comfy/convert/converter.hpp"

#include "comfy/convert/catalogue.hpp"
#include "comfy/convert/convert.hpp"
#include "comfy/convert/fields.hpp"
#include "core/py.hpp"
#include "core/text.hpp"

namespace velmora::convert {
namespace detail {

Converter::Converter(const JsonObject& workflow, const JsonObject& object_info)
    : object_info(object_info), workflow(workflow) {
    // When two definitions share an id, the later one wins. The map's keys are views of the
    // workflow's own strings, not copies.
    for (const Json& d : array_member(object_member(workflow, "definitions"), "subgraphs")) {
        const JsonObject* def = d.if_object();
        if (!def) continue;
        // Only text ids can name a definition from a node's type.
        if (const JsonString* id = member(*def, "id").if_string()) subgraph_defs[*id] = def;
    }
    root = _build_graph(member(workflow, "nodes"), member(workflow, "links"), "", nullptr, nullptr, nullptr);
    walk_from(*root);
}

// Lists a level before everything below it, depth first, so a level and its whole subtree take
// consecutive positions. A root with instances A (which holds B) and C gives root, A, B, C with
// subtree_levels 4, 2, 1, 1.
void Converter::walk_from(const Graph& g) {
    const std::size_t pos = levels_.size();
    levels_.push_back(&g);
    level_pos_[&g] = pos;
    spans_.emplace_back();
    for (const auto& [nid, child] : g.children) walk_from(*child);
    // Looked up again by index because the recursion grows spans_ and may move its elements; a
    // reference taken before the loop could dangle.
    spans_[pos].subtree_levels = levels_.size() - pos;
}

JsonObject& Converter::run() {
    for (std::size_t pos = 0; pos < levels_.size(); ++pos) {
        const Graph& g = *levels_[pos];
        // Levels are emitted in walk order, so what a level and its subtree add to the prompt
        // forms one run that starts here.
        spans_[pos].emit_begin = prompt.size();
        for (const auto& [nid, node] : g.nodes) _emit_node(g, nid, *node);
        for (const auto& [nid, child] : g.children) _collect_promoted(*child);
    }
    // Has to wait until the loop is done, as only then is emit_begin set for every level.
    _collect_toggles();
    return prompt;
}

const JsonObject* Converter::catalogue_entry(const Json& type) const {
    const JsonString* name = type.if_string();
    if (!name) return nullptr;
    const Json* entry = object_info.if_contains(*name);
    if (!entry) return nullptr;
    const JsonObject* obj = entry->if_object();
    return obj ? obj : &empty_object();
}

// The exact name counts even if the catalogue lists it. Another name, say "MyReroute", counts only
// while the catalogue lacks it, because a listed class is a real engine node.
bool Converter::reroute_like(const Json& type) const {
    if (const JsonString* s = type.if_string(); s && *s == "Reroute") return true;
    if (type.is_null() || catalogue_entry(type)) return false;
    return py_lower(text_of(type)).find("reroute") != std::string::npos;
}

// Needs a resolution that found something, since `nothing` carries no graph. A reference becomes a
// pair such as ["83:27", 0], the shape ui_to_api looks for when it drops dangling links.
Json Converter::link_value(const Resolution& r) const {
    if (r.kind == Resolution::Kind::value) return *r.value;
    return JsonArray{Json(r.graph->flat_id(r.node_id)), Json(r.slot)};
}

void Converter::_emit_node(const Graph& g, std::int64_t nid, const JsonObject& node) {
    if (g.children.contains(nid)) return;  // its inner level is emitted in turn
    const Json& type = member(node, "type");
    if (_is_frontend_only(type)) return;
    if (mode_is(node, MODE_MUTED)) return;
    const bool bypassed = mode_is(node, MODE_BYPASS);
    if (bypassed && !_toggleable(node)) return;  // links through it are bypassed while resolving
    if (_inside_disabled_instance(g)) return;
    const JsonObject* info = catalogue_entry(type);
    if (!info) {
        // Reroute-like types are passed through by resolution, so the engine
        // lacking them is no loss worth reporting.
        if (has_linked_output(node) && !reroute_like(type)) missing_types.insert(py_str(type));
        return;
    }

    // Widget values go in first so that a resolved link replaces the value of the same name; if
    // the link resolves to nothing, the widget value stays.
    JsonObject inputs = map_widget_values(*info, node);
    const JsonArray& slots = array_member(node, "inputs");
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!is_linked(slots[i])) continue;
        const JsonString* name = api_name(slots[i]);
        if (!name) continue;
        const Resolution r = resolve_input(g, node, static_cast<std::int64_t>(i));
        if (r) inputs[*name] = link_value(r);
    }

    std::string title = text_of(member(node, "title"));
    if (title.empty()) title = text_of(member(*info, "display_name"));
    // get_string cannot fail here: catalogue_entry returns an entry only for a text type.
    if (title.empty()) title = std::string(type.get_string());

    const std::string flat = g.flat_id(nid);
    JsonObject api;
    api["class_type"] = type;
    api["inputs"] = std::move(inputs);
    api["_meta"] = JsonObject{{"title", title}};
    prompt[flat] = std::move(api);
    // Only nodes that reach the prompt start switched off.
    if (bypassed) off_default.insert(flat);
    if (JsonObject through = _through(node); !through.empty()) passthrough[flat] = std::move(through);
}

// Climbs through all enclosing instances up to the top level, whose instance is null, so a mute on
// an outer one reaches every depth. A bypassed instance does not count.
bool Converter::_inside_disabled_instance(const Graph& g) const {
    for (const Graph* level = &g; level->instance; level = level->parent) {
        if (mode_is(*level->instance, MODE_MUTED)) return true;
    }
    return false;
}

// Must not be given the top level, which has no instance. With prefix "83:", the entry ["27",
// "seed"] becomes node "83:27", input "seed". Whether that node was emitted is not checked until
// ui_to_api.
void Converter::_collect_promoted(const Graph& child) {
    const JsonObject& properties = object_member(*child.instance, "properties");
    for (const Json& entry : array_member(properties, "proxyWidgets")) {
        const JsonArray* pair = entry.if_array();
        if (!pair || pair->size() < 2) continue;
        const std::string inner = py_str((*pair)[0]);
        std::string widget = py_str((*pair)[1]);
        // "-1" shows one of the subgraph's own inputs, read from the instance.
        if (inner.starts_with('-') || widget == "control_after_generate") continue;
        promoted.push_back({child.prefix + inner, std::move(widget)});
    }
}

}  // namespace detail

ConversionResult ui_to_api(const JsonObject& workflow, const JsonObject& object_info) {
    detail::Converter c(workflow, object_info);
    JsonObject& prompt = c.run();

    // Links to nodes emission left out (missing classes, muted instances,
    // editor-only nodes) lead nowhere in the engine: drop them.
    for (auto& kv : prompt) {
        JsonObject& inputs = kv.value().as_object()["inputs"].as_object();
        // Keys are copied and erased after the loop, since erasing during it would disturb the
        // iteration.
        std::vector<std::string> dangling;
        for (const auto& in : inputs) {
            const JsonArray* link = in.value().if_array();
            if (link && link->size() == 2 && (*link)[0].is_string() &&
                !prompt.contains((*link)[0].get_string())) {
                dangling.emplace_back(in.key());
            }
        }
        for (const std::string& key : dangling) erase_key(inputs, key);
    }

    JsonArray promoted;
    for (const detail::Promoted& p : c.promoted) {
        // Relies on the pruning above: a promoted input whose link was just dropped must not be
        // listed.
        const Json* node = prompt.if_contains(p.node);
        if (node && node->as_object().at("inputs").as_object().contains(p.input)) {
            promoted.push_back(JsonObject{{"node", p.node}, {"input", p.input}});
        }
    }
    // The sets come out sorted and without repeats, while warnings keep the order in which they
    // were raised.
    const auto texts = [](const auto& items) {
        JsonArray out;
        for (const std::string& s : items) out.emplace_back(s);
        return out;
    };

    JsonObject record;
    record["promoted"] = std::move(promoted);
    record["missing_types"] = texts(c.missing_types);
    record["warnings"] = texts(c.warnings);
    record["toggles"] = std::move(c.toggles);
    record["passthrough"] = std::move(c.passthrough);
    record["off_default"] = texts(c.off_default);
    return {std::move(prompt), std::move(record)};
}

}  // namespace velmora::convert
