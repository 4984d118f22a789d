// Internal: the engine's checks of a prompt against its catalogue, and the
// graph walks the runner needs.
#pragma once

#include "core/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmora::standin {

// A refused prompt: the 400 answer's "error" and "node_errors".
struct Rejection {
    Json error;
    Json node_errors;
};

// Checks `prompt` (the body's "prompt") against `catalogue`: node types that
// do not exist, no output node, missing required inputs and choice values
// outside their list. On success `outputs` holds the output node ids.
std::optional<Rejection> check_prompt(const Json& prompt, const JsonObject& catalogue, JsonArray& outputs);

// Every node the outputs need, each after the nodes it takes input from.
std::vector<std::string> execution_order(const JsonObject& prompt, const JsonArray& outputs);

// The nodes that `node` takes input from, nearest first (breadth-first).
std::vector<std::string> upstream(const JsonObject& prompt, const std::string& node);

// The "inputs" object and the "class_type" of node `id`: empty when the node
// is missing or malformed.
const JsonObject& inputs_of(const JsonObject& graph, const std::string& id);
std::string class_of(const JsonObject& graph, const std::string& id);

// The error record the engine uses for prompts and nodes.
Json error_record(std::string_view type, std::string_view message, std::string_view details, Json extra_info);

}  // namespace velmora::standin
