// The MCP endpoint: JSON-RPC 2.0 over HTTP for AI agent tools on this PC,
// which reach it through the MCP stdio bridge.
//   POST   /mcp  one message (an object) or a batch (an array); 200 with the
//                answers of the messages that have an id, else 202 and no body
//   GET    /mcp  405, Allow: POST (no event stream is offered)
//   DELETE /mcp  405, Allow: POST (there is no session to end)
// Every method first refuses a client that is not on this PC and an Origin
// other than a loopback one (a web page must not drive the endpoint).
#pragma once

#include "core/json.hpp"
#include "net/router.hpp"

#include <optional>

namespace velmora::lora {

void register_mcp_routes(net::Router& r);

// The answer to one message: nullopt for a notification or a client's
// response; otherwise {"jsonrpc", "id", "result" | "error"}.
std::optional<JsonObject> mcp_answer(const Json& message);

inline constexpr std::size_t MCP_MAX_BODY = 4 * 1024 * 1024;
inline constexpr std::string_view MCP_ONLY_THIS_PC = "MCP is only open on this PC";
inline constexpr std::string_view FORBIDDEN_ORIGIN = "Forbidden origin";

}  // namespace velmora::lora
