// The two agent routes of the web UI, beside the LoRA dataset routes:
//   GET  /api/lora/agents                 the tools of this PC (an empty list
//                                         for any other client)
//   POST /api/lora/agents/{aid}/{action}  "connect" or "disconnect", this PC only
// Every agent call runs on the worker pool: a Claude Code connection runs
// two commands of up to a minute each.
#pragma once

#include "net/router.hpp"

namespace velmora::config {
struct Settings;
}

namespace velmora::agents {

struct AgentRoutesDeps {
    // The server's configured port, read at each request: the endpoint the
    // tools are given is http://127.0.0.1:<port>/mcp.
    const config::Settings& settings;
};

void register_agent_routes(net::Router& r, const AgentRoutesDeps& deps);

}  // namespace velmora::agents
