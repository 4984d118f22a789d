// Private to the route sources: the handlers, one per route.
#pragma once

#include "agents/routes/routes.hpp"

namespace velmora::agents::detail {

using net::RouteResult;

RouteResult lora_agents(net::Request& req);
RouteResult lora_agent_action(net::Request& req, const AgentRoutesDeps& deps);

}  // namespace velmora::agents::detail
