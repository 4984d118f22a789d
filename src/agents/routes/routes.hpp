// The two agent routes of the web UI, beside the LoRA dataset routes:
//   GET  /api/lora/agents                 the tools of this PC (an empty list
//                                         for any other client)
//   POST /api/lora/agents/{aid}/{action}  "connect" or "disconnect", this PC only
// Every agent call runs on the worker pool: a Claude Code connection runs
// two commands of up to a minute each.
#pragma once

#include "net/router.hpp"

namespace velmora::config {
struct ListenAddress;
}

namespace velmora::agents {

struct AgentRoutesDeps {
    // Where the server listens, read at each request: the tools are given
    // its MCP endpoint there (http://127.0.0.1:<port>/mcp on the wildcard).
    const config::ListenAddress& listen;
};

void register_agent_routes(net::Router& r, const AgentRoutesDeps& deps);

}  // namespace velmora::agents
