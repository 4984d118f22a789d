// The LoRA dataset's routes and the MCP endpoint, in their places of the
// route table. The dataset routes are not built yet: each answers 501
// {"detail": "Not implemented yet"}. None of them calls a service yet, so
// they take no dependencies.
#pragma once

#include "net/router.hpp"

#include <cstddef>
#include <string_view>

namespace velmora::lora {

// GET, PATCH and DELETE /api/lora, the dataset's pictures, the trainable
// models and the local trainer's state.
void register_lora_routes(net::Router& r);
// POST /api/lora/local/install, before the agent routes.
void register_lora_install_routes(net::Router& r);
// Captions, cancelling, the clean-up tool and the export, after the agent
// routes.
void register_lora_more_routes(net::Router& r);

// The MCP endpoint: JSON-RPC 2.0 over HTTP for AI agent tools on this PC,
// which reach it through the MCP stdio bridge.
//   POST   /mcp  one message (an object) or a batch (an array); 200 with the
//                answers of the messages that have an id, else 202 and no body
//   GET    /mcp  405, Allow: POST (no event stream is offered)
//   DELETE /mcp  405, Allow: POST (there is no session to end)
// Every method first refuses a client that is not on this PC and an Origin
// other than a loopback one (a web page must not drive the endpoint).
void register_mcp_routes(net::Router& r);

inline constexpr std::size_t MCP_MAX_BODY = 4 * 1024 * 1024;

}  // namespace velmora::lora
