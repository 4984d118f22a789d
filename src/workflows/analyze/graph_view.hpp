// The read-only lens through which analysis looks at one API prompt together
// with the engine's node catalogue: node classes and titles, declared inputs
// and outputs, who consumes a node's outputs, breadth-first walks towards the
// graph's inputs, and where a value that arrives through a chain of
// primitive-like nodes literally lives.
#pragma once

#include "comfy/convert/catalogue.hpp"
#include "core/json.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velmora::analyze {

// The API prompt lacks something analysis has to read (a node that is not an
// object, without `inputs` or `class_type`, a title of the wrong kind, a link
// whose slot is not a whole number). `what()` says which node and field.
class GraphError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One input of the graph: node id and input name.
struct Target {
    std::string node;
    std::string input;
    auto operator<=>(const Target&) const = default;
};

// One link into a consumer: the consuming node, its input and the source slot.
struct Consumer {
    std::string node;
    std::string input;
    std::int64_t slot = 0;
};

// Input names under which a primitive-like node holds the value it passes on;
// the order decides which one is taken when several are present.
inline constexpr std::array<std::string_view, 9> LITERAL_ALIASES{
    "value", "seed", "noise_seed", "int", "float", "number", "string", "text", "steps"};

namespace detail {

// A link is a two-element array whose first element is a text (the source id).
bool _is_link(const Json& v);
// The source node id of a link.
std::string_view link_source(const Json& link);
// The source output slot of a link as an integer (GraphError when it is none).
std::int64_t link_slot(const Json& link);
// The member `key` of `obj`, or a null value when absent.
const Json& member(const JsonObject& obj, std::string_view key);
// The `inputs` of a node; GraphError when the node is not an object or its
// inputs are not one.
const JsonObject& checked_inputs(std::string_view nid, const Json& node);
// The `inputs` of node `nid`, or nullptr when the prompt has no such node.
const JsonObject* node_inputs(const JsonObject& prompt, std::string_view nid);

}  // namespace detail

class UpstreamWalk;

class GraphView {
public:
    // Builds `consumers` in one pass; GraphError on a malformed node or link.
    GraphView(const JsonObject& prompt, const JsonObject& object_info);

    const JsonObject& prompt;
    const JsonObject& info;
    // Source node id to the links that read it, in the order they were met.
    // Ids named by a link need not be nodes of the prompt.
    std::unordered_map<std::string, std::vector<Consumer>> consumers;

    bool has_node(std::string_view nid) const { return prompt.contains(nid); }
    // The node's inputs; GraphError when it is not a node of the prompt.
    const JsonObject& inputs(std::string_view nid) const;
    // The value of one input, or nullptr when the node lacks it.
    const Json* input(std::string_view nid, std::string_view name) const;
    bool has_input(std::string_view nid, std::string_view name) const { return input(nid, name) != nullptr; }

    std::string_view cls(std::string_view nid) const;
    std::string_view title(std::string_view nid) const;
    // The catalogue's entry for the node's class; an empty object when it has none.
    const JsonObject& node_info(std::string_view nid) const;
    // Declared output type at `slot`; nullptr when there is none.
    const Json* output_type(std::string_view nid, std::int64_t slot) const;
    // Whether the declared output type at `slot` is the text `type`.
    bool output_is(std::string_view nid, std::int64_t slot, std::string_view type) const;
    // The first declared input named `name`, with type and options.
    std::optional<convert::DeclaredInput> input_spec(std::string_view nid, std::string_view name) const;
    bool is_output(std::string_view nid) const;

    // Where the value reaching input `name` of `nid` literally lives, following
    // links through primitive-like nodes at most nine links up.
    std::optional<Target> follow_literal(std::string_view nid, std::string_view name, int depth = 0) const;

    // Breadth-first walk from `starts` towards the graph's inputs.
    UpstreamWalk upstream(const std::vector<std::string>& starts) const;

private:
    const JsonObject& node(std::string_view nid) const;
};

// Produces node ids one at a time, each once, by distance from the starts;
// the walk advances only as far as the caller takes ids.
class UpstreamWalk {
public:
    UpstreamWalk(const GraphView& g, const std::vector<std::string>& starts);
    std::optional<std::string> next();

private:
    const GraphView& g_;
    std::deque<std::string> queue_;
    std::unordered_set<std::string> seen_;
};

}  // namespace velmora::analyze
