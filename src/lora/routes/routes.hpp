// The LoRA dataset's routes and the MCP endpoint, in their places of the
// route table.
#pragma once

#include "lora/mcp.hpp"
#include "net/broadcast.hpp"
#include "net/router.hpp"
#include "prompt/prompt.hpp"

#include <cstddef>
#include <memory>
#include <string_view>

namespace velmora::config {
struct Settings;
}
namespace velmora::downloads {
class Downloads;
}
namespace velmora::workflows {
class WorkflowRegistry;
}

namespace velmora::lora {

class LoraDataset;
class LoraTasks;

struct LoraRoutesDeps {
    LoraDataset& lora;
    net::BroadcastFn broadcast;  // queues an event for every tab; never waits
    // The engine, its installed files, the download records and the library
    // (the pictures taken in by their library id), as the prompt assistant
    // reaches them: local captions run its description.
    prompt::PromptDeps prompt;
    downloads::Downloads& downloads;
    workflows::WorkflowRegistry& workflows;  // what a clean-up model has installed
    config::Settings& settings;              // the model router service's and the model hub's tokens
    std::string openrouter_base;             // its API base
    std::shared_ptr<LoraTasks> tasks;
};

// GET, PATCH and DELETE /api/lora, the dataset's pictures, the trainable
// models and the local caption model's state.
void register_lora_routes(net::Router& r, const LoraRoutesDeps& deps);
// POST /api/lora/local/install, before the agent routes.
void register_lora_install_routes(net::Router& r, const LoraRoutesDeps& deps);
// Captions, cancelling, the clean-up tool and the export, after the agent
// routes.
void register_lora_more_routes(net::Router& r, const LoraRoutesDeps& deps);

// The MCP endpoint: JSON-RPC 2.0 over HTTP for AI agent tools on this PC,
// which reach it through the MCP stdio bridge.
//   POST   /mcp  one message (an object) or a batch (an array); 200 with the
//                answers of the messages that have an id, else 202 and no body
//   GET    /mcp  405, Allow: POST (no event stream is offered)
//   DELETE /mcp  405, Allow: POST (there is no session to end)
// Every method first refuses a client that is not on this PC and an Origin
// other than a loopback one (a web page must not drive the endpoint). The
// tools work on the dataset of `deps`.
void register_mcp_routes(net::Router& r, const McpDeps& deps);

inline constexpr std::size_t MCP_MAX_BODY = 4 * 1024 * 1024;
// Largest body of one picture upload: a batch of files.
inline constexpr std::size_t MAX_UPLOAD_BODY = std::size_t{1} << 30;
// The export's kohya layout: how often a trainer repeats each picture.
inline constexpr int DEFAULT_REPEATS = 10;
inline constexpr int MAX_REPEATS = 1000;
// What the clean-up asks the edit model when the request says nothing else.
inline constexpr std::string_view DEFAULT_CLEAN_INSTRUCTION =
    "remove watermarks, logos and text; keep everything else unchanged";

}  // namespace velmora::lora
