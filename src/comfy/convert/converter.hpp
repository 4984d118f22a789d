// The one-conversion object: builds the tree of graph levels, emits every
// node into the API prompt and gathers the conversion record. Its operations
// are spread over converter.cpp (driver, emission), resolve.cpp (links),
// subgraph.cpp (the level tree), bypass.cpp and toggles.cpp.
#pragma once

#include "comfy/convert/formats.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::convert::detail {

// Links one input's resolution may follow; the 201st raises.
inline constexpr int MAX_LINK_DEPTH = 200;
// Deepest subgraph level (the top level has depth 0).
inline constexpr int MAX_SUBGRAPH_DEPTH = 16;
// What all subgraph levels of one workflow may hold together: nested
// instances multiply, so a small file could otherwise expand without end.
inline constexpr std::size_t MAX_SUBGRAPH_NODES = 10'000;
inline constexpr std::size_t MAX_SUBGRAPH_BYTES = 16u << 20;  // definitions' JSON text, once per level
// Steps of link resolution in one conversion: a bypassed node tries its
// inputs one after another, so crafted graphs could otherwise branch without end.
inline constexpr std::size_t MAX_RESOLVE_STEPS = 1'000'000;

// What an input resolves to: an output of a node of the API prompt, a
// literal value from the workflow, or nothing.
struct Resolution {
    enum class Kind { nothing, ref, value };
    Kind kind = Kind::nothing;
    const Graph* graph = nullptr;  // ref: the level of the node
    std::int64_t node_id = 0;      // ref
    std::int64_t slot = 0;         // ref
    const Json* value = nullptr;   // value

    static Resolution ref(const Graph& g, std::int64_t node_id, std::int64_t slot) {
        return {Kind::ref, &g, node_id, slot, nullptr};
    }
    static Resolution literal(const Json& v) { return {Kind::value, nullptr, 0, 0, &v}; }
    explicit operator bool() const { return kind != Kind::nothing; }
};

struct Promoted {
    std::string node;
    std::string input;
};

class Converter {
public:
    // Builds the level tree; may raise ConversionError. Both objects must
    // outlive the converter.
    Converter(const JsonObject& workflow, const JsonObject& object_info);
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    JsonObject& run();

    const JsonObject& object_info;
    std::unordered_map<std::string_view, const JsonObject*> subgraph_defs;
    std::unique_ptr<Graph> root;
    JsonObject prompt;
    std::vector<Promoted> promoted;
    std::set<std::string> missing_types;
    std::vector<std::string> warnings;
    JsonObject passthrough;
    std::set<std::string> off_default;
    JsonArray toggles;
    const JsonObject& workflow;

    // Driver and emission.
    const std::vector<const Graph*>& _walk() const { return levels_; }
    void _emit_node(const Graph& g, std::int64_t nid, const JsonObject& node);
    bool _inside_disabled_instance(const Graph& g) const;
    // Appends the widgets promoted onto the instance whose inner level is `child`.
    void _collect_promoted(const Graph& child);

    // Link resolution.
    Resolution resolve_input(const Graph& g, const JsonObject& node, std::int64_t slot_index, int depth = 0);
    Resolution resolve_output(const Graph& g, std::int64_t node_id, std::int64_t slot, int depth = 0);
    Resolution _resolve_get_node(const JsonObject& node, int depth);

    // Subgraph levels.
    std::unique_ptr<Graph> _build_graph(const Json& nodes, const Json& links, std::string prefix,
                                        const Graph* parent, const JsonObject* instance,
                                        const JsonObject* definition, int depth = 0);
    Resolution _resolve_subgraph_input(const Graph& g, std::int64_t slot, int depth);
    // The value the instance shows for its subgraph input `name`; nullptr
    // when it shows none (a JSON null is a value).
    static const Json* _instance_widget_value(const JsonObject& instance, const Json& name);

    // Bypass wiring.
    bool _toggleable(const JsonObject& node) const;
    Resolution _passthrough(const Graph& g, const JsonObject& node, std::int64_t slot, int depth);
    static JsonObject _through(const JsonObject& node);

    // Switchable steps.
    void _collect_toggles();

    // The catalogue entry of a node type; an entry that is not an object
    // reads as an empty one. nullptr when the catalogue lacks the type.
    const JsonObject* catalogue_entry(const Json& type) const;
    // "Reroute", or a type the catalogue lacks whose text holds "reroute" in
    // any letter case: a node that passes its input 0 on.
    bool reroute_like(const Json& type) const;

private:
    struct SetNode {
        const Graph* level;
        const JsonObject* node;
        const Json* name;
    };
    struct LevelSpan {
        std::size_t subtree_levels = 1;  // this level and all below it
        std::size_t emit_begin = 0;      // prompt size when the level's emission began
    };

    void walk_from(const Graph& g);
    void index_set_nodes();
    Json link_value(const Resolution& r) const;
    // Prompt positions of the emitted nodes of node `nid` of level `g`.
    std::vector<std::size_t> _members(const Graph& g, std::int64_t nid) const;

    std::vector<const Graph*> levels_;  // walk order: a level before its instances' levels
    std::unordered_map<const Graph*, std::size_t> level_pos_;
    std::vector<LevelSpan> spans_;
    std::unordered_map<const JsonObject*, std::size_t> definition_bytes_;
    std::size_t subgraph_nodes_ = 0;
    std::size_t subgraph_bytes_ = 0;
    std::size_t resolve_steps_ = 0;
    std::optional<std::vector<SetNode>> set_nodes_;
    std::unordered_map<std::string_view, std::size_t> set_by_text_;

    friend class ToggleCollector;
};

}  // namespace velmora::convert::detail
