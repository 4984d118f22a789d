// The methods of the MCP endpoint: JSON-RPC 2.0 messages of AI agent tools
// on this PC and their answers.
#pragma once

#include "core/json.hpp"

#include <optional>

namespace velmora::lora {

// The answer to one message: nullopt for a notification or a client's
// response; otherwise {"jsonrpc", "id", "result" | "error"}.
std::optional<JsonObject> mcp_answer(const Json& message);

}  // namespace velmora::lora
