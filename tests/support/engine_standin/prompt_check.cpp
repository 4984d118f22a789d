/*
 * Validates a prompt graph against a catalogue of node classes and walks the links between its
 * nodes. Checking runs in stages that rely on each other: the prompt's shape, then the class of
 * every node, then the output nodes, and last the inputs of the nodes those outputs depend on. The
 * first three stages stop at the first problem, while the last gathers errors for each node. The
 * dependency walk and the execution order share one definition of a link, so they follow the same
 * edges.
 */
#include "support/engine_standin/prompt_check.hpp"

#include "core/py.hpp"

#include <deque>
#include <map>
#include <set>

namespace velmora::standin {

namespace {

// The result is null for a node that is no object as well as for one without inputs, so callers
// have to test it.
const JsonObject* inputs_of(const Json& node) {
    const JsonObject* obj = node.if_object();
    return obj ? get_object(*obj, "inputs") : nullptr;
}

std::string class_of(const Json& node) {
    const JsonObject* obj = node.if_object();
    return obj ? get_str(*obj, "class_type") : "";
}

// An input value [node id, output index] names another node's output.
std::optional<std::string> source_of(const Json& value) {
    // ["4", 0] is a link to node "4", while ["a", "b"] is a plain value because its second part is
    // no number. Whether the named node exists is left to the caller.
    const JsonArray* link = value.if_array();
    if (!link || link->size() != 2 || !(*link)[0].is_string() || !is_number((*link)[1], false))
        return std::nullopt;
    return std::string((*link)[0].get_string());
}

// The choices of a choice input, or nullptr for other types.
const JsonArray* choices_of(const Json& spec) {
    const JsonArray* entry = spec.if_array();
    if (!entry || entry->empty()) return nullptr;
    // Two forms carry choices: [["a", "b"]] directly, and ["COMBO", {"options": ["a", "b"]}]. For
    // a spec such as ["INT", {}] the result is null, and check_inputs then accepts any value.
    if (const JsonArray* list = (*entry)[0].if_array()) return list;
    if ((*entry)[0].is_string() && (*entry)[0].get_string() == "COMBO" && entry->size() > 1)
        if (const JsonObject* options = (*entry)[1].if_object()) return get_array(*options, "options");
    return nullptr;
}

// Goes through the inputs the class declares, not those the node has, so an extra input is not
// reported. Errors are appended, required inputs before optional ones, and one bad input does not
// hide the next.
void check_inputs(const JsonObject& node_inputs, const JsonObject& cls, const JsonObject& prompt,
                  JsonArray& errors) {
    const JsonObject* input = get_object(cls, "input");
    if (!input) return;
    for (const char* group : {"required", "optional"}) {
        const JsonObject* specs = get_object(*input, group);
        if (!specs) continue;
        for (const auto& [name, spec] : *specs) {
            const Json* value = node_inputs.if_contains(name);
            const std::string input_name(name);
            if (!value) {
                if (std::string_view(group) == "required") {
                    JsonObject extra;
                    extra["input_name"] = input_name;
                    errors.push_back(error_record("required_input_missing", "Required input is missing",
                                                  input_name, std::move(extra)));
                }
                continue;
            }
            // A link is tested only for its target's existence and never against the choices,
            // since the value it will deliver is not in the prompt.
            if (const auto source = source_of(*value)) {
                if (!prompt.contains(*source)) {
                    JsonObject extra;
                    extra["input_name"] = input_name;
                    errors.push_back(error_record("required_input_missing", "Required input is missing",
                                                  input_name + " (node " + *source + " does not exist)",
                                                  std::move(extra)));
                }
                continue;
            }
            const JsonArray* choices = choices_of(spec);
            if (!choices) continue;
            bool found = false;
            // An empty choice list leaves found false, so every plain value is then refused.
            for (const Json& choice : *choices) found = found || py_equal(choice, *value);
            if (found) continue;
            JsonObject extra;
            extra["input_name"] = input_name;
            extra["input_config"] = spec;
            extra["received_value"] = *value;
            errors.push_back(error_record(
                "value_not_in_list", "Value not in list",
                input_name + ": '" + py_str(*value) + "' not in " + repr(Json(*choices)), std::move(extra)));
        }
    }
}

}  // namespace

Json error_record(std::string_view type, std::string_view message, std::string_view details,
                  Json extra_info) {
    JsonObject e;
    e["type"] = type;
    e["message"] = message;
    e["details"] = details;
    e["extra_info"] = std::move(extra_info);
    return e;
}

// Walks breadth-first, so nearer nodes come before farther ones; picture_size relies on this to
// find the nearest size. The start node is marked as seen from the beginning and is not in the
// result even if a cycle leads back to it. A linked id that the prompt lacks is still listed, but
// leads no further.
std::vector<std::string> upstream(const JsonObject& prompt, const std::string& node) {
    std::vector<std::string> out;
    std::set<std::string> seen{node};
    std::deque<std::string> todo{node};
    while (!todo.empty()) {
        const std::string id = todo.front();
        todo.pop_front();
        const Json* n = prompt.if_contains(id);
        const JsonObject* inputs = n ? inputs_of(*n) : nullptr;
        if (!inputs) continue;
        for (const auto& [name, value] : *inputs) {
            const auto source = source_of(value);
            // The insert both tests and marks, so a node reached along two paths is listed and
            // queued once.
            if (!source || !seen.insert(*source).second) continue;
            out.push_back(*source);
            todo.push_back(*source);
        }
    }
    return out;
}

std::vector<std::string> execution_order(const JsonObject& prompt, const JsonArray& outputs) {
    // Iterative depth-first walk: a node is placed once all of its sources
    // are; a cycle is cut where it closes.
    std::vector<std::string> order;
    // A node is entered when its sources are pushed and placed when it joins the order. Both sets
    // outlast a single output, so nodes shared by several outputs appear once.
    std::set<std::string> placed, entered;
    for (const Json& output : outputs) {
        // Each output must be a string, as check_prompt fills them in; get_string throws on other
        // values.
        std::vector<std::pair<std::string, bool>> stack{{std::string(output.get_string()), false}};
        while (!stack.empty()) {
            auto [id, expanded] = stack.back();
            stack.pop_back();
            if (placed.contains(id)) continue;
            if (expanded) {
                placed.insert(id);
                order.push_back(id);
                continue;
            }
            // A node that is entered but not yet placed is waiting for its own sources, so meeting
            // it again closes a cycle and the link is dropped. If A needs B and B needs A,
            // starting at A gives B, A.
            if (!entered.insert(id).second) continue;
            // This marker lies beneath the sources pushed below, so it is popped only after they
            // are done. With 9 fed by 8, and 8 fed by 4 and then 3, the order is 4, 3, 8, 9.
            stack.emplace_back(id, true);
            const Json* n = prompt.if_contains(id);
            const JsonObject* inputs = n ? inputs_of(*n) : nullptr;
            if (!inputs) continue;
            // Pushed in reverse, so the first input's source is walked first.
            std::vector<std::string> sources;
            for (const auto& [name, value] : *inputs)
                if (const auto source = source_of(value);
                    source && prompt.contains(*source) && !placed.contains(*source))
                    sources.push_back(*source);
            for (auto it = sources.rbegin(); it != sources.rend(); ++it) stack.emplace_back(*it, false);
        }
    }
    return order;
}

// Returns nothing when the prompt is accepted, with the output node ids in outputs. The list is
// appended to, so it should arrive empty: ids already in it would be checked as outputs too.
std::optional<Rejection> check_prompt(const Json& prompt, const JsonObject& catalogue, JsonArray& outputs) {
    const JsonObject* nodes = prompt.if_object();
    if (!nodes)
        return Rejection{error_record("no_prompt", "No prompt provided", "", JsonObject{}), JsonObject{}};
    for (const auto& [id, node] : *nodes) {
        const std::string type = class_of(node);
        // A node without a class_type has an empty type here; unless the catalogue has such a key,
        // it is rejected with its id in the message in place of the class.
        if (catalogue.contains(type)) continue;
        JsonObject extra;
        extra["node_id"] = id;
        extra["class_type"] = type;
        return Rejection{error_record("missing_node_type",
                                      "Node '" + (type.empty() ? std::string(id) : type) +
                                          "' not found. The custom "
                                          "node may not be installed.",
                                      "Node ID '#" + std::string(id) + "'", std::move(extra)),
                         JsonObject{}};
    }
    for (const auto& [id, node] : *nodes)
        if (get_bool(catalogue.at(class_of(node)).as_object(), "output_node")) outputs.emplace_back(id);
    if (outputs.empty())
        return Rejection{error_record("prompt_no_outputs", "Prompt has no outputs", "", JsonObject{}),
                         JsonObject{}};

    // Errors per node, each naming the outputs that depend on it.
    std::map<std::string, JsonArray> dependents;
    for (const Json& output : outputs) {
        const std::string out_id(output.get_string());
        // An output depends on itself, so its own errors name it. If 8 feeds outputs 9 and 10,
        // node 8 gets both ids, and 9 gets only its own.
        dependents[out_id].emplace_back(out_id);
        for (const auto& id : upstream(*nodes, out_id)) dependents[id].emplace_back(out_id);
    }
    JsonObject node_errors;
    for (const auto& [id, node] : *nodes) {
        const auto dep = dependents.find(std::string(id));
        // Nodes that no output needs are skipped, so their bad inputs do not reject the prompt.
        if (dep == dependents.end()) continue;
        JsonArray errors;
        static const JsonObject no_inputs;
        const JsonObject* inputs = inputs_of(node);
        // A node without inputs is checked against an empty object, so that its required inputs
        // are reported as missing.
        check_inputs(inputs ? *inputs : no_inputs, catalogue.at(class_of(node)).as_object(), *nodes, errors);
        if (errors.empty()) continue;
        JsonObject entry;
        entry["errors"] = std::move(errors);
        entry["dependent_outputs"] = dep->second;
        entry["class_type"] = class_of(node);
        node_errors[id] = std::move(entry);
    }
    if (node_errors.empty()) return std::nullopt;
    // One faulty node rejects the whole prompt, even if other outputs do not depend on it, so no
    // output is left for the caller to run.
    outputs.clear();
    return Rejection{error_record("prompt_outputs_failed_validation", "Prompt outputs failed validation", "",
                                  JsonObject{}),
                     std::move(node_errors)};
}

// The shared empty object lets this return a reference even for an unknown id; otherwise the
// reference points into graph and lasts only as long as that node's inputs do.
const JsonObject& inputs_of(const JsonObject& graph, const std::string& id) {
    static const JsonObject none;
    const Json* node = graph.if_contains(id);
    const JsonObject* inputs = node ? inputs_of(*node) : nullptr;
    return inputs ? *inputs : none;
}

std::string class_of(const JsonObject& graph, const std::string& id) {
    const Json* node = graph.if_contains(id);
    return node ? class_of(*node) : "";
}

}  // namespace velmora::standin
