// The methods of the MCP endpoint: JSON-RPC 2.0 messages of AI agent tools
// on this PC and their answers, and the tools they call on the dataset.
#pragma once

#include "core/json.hpp"
#include "net/broadcast.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>

namespace velmora::lora {

class LoraDataset;

struct McpDeps {
    LoraDataset& lora;
    net::BroadcastFn broadcast;  // each caption written is sent as a "lora" event
};

// The answer to one message: nullopt for a notification or a client's
// response; otherwise {"jsonrpc", "id", "result" | "error"}. Runs on the
// loop; the tools' file and image work goes to the worker pool.
boost::asio::awaitable<std::optional<JsonObject>> mcp_answer(const Json& message, const McpDeps& deps);

// tools/list's tools: name, description, inputSchema and, for the tools
// that return data, outputSchema.
JsonArray mcp_tools();

// Largest side get_image scales a picture to.
inline constexpr int MCP_MAX_SIDE = 1024;
// Most pictures list_images gives at once, and its default.
inline constexpr std::int64_t MCP_MAX_LIMIT = 200;
inline constexpr std::int64_t MCP_DEFAULT_LIMIT = 50;

// The result of tools/call: {"content", "structuredContent"?, "isError"}.
// Unknown tool names are nullopt (a JSON-RPC error for the caller).
boost::asio::awaitable<std::optional<JsonObject>> mcp_call_tool(std::string_view name, const JsonObject& args,
                                                                const McpDeps& deps);

}  // namespace velmora::lora
