// Private to the route sources: the handlers. None takes dependencies yet.
#pragma once

#include "lora/routes/routes.hpp"

namespace velmora::lora::detail {

using net::RouteResult;

// Every dataset route while the dataset is not built: 501.
RouteResult not_implemented(net::Request& req);
RouteResult mcp_post(net::Request& req);
// GET and DELETE /mcp.
RouteResult mcp_no_stream(net::Request& req);

}  // namespace velmora::lora::detail
