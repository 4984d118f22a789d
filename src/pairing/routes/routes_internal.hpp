// Private to the route sources: the handlers, one per route.
#pragma once

#include "pairing/code_budget.hpp"
#include "pairing/routes/routes.hpp"

namespace velmora::pairing::detail {

using net::RouteResult;

RouteResult pair_status(net::Request& req, const PairingRoutesDeps& deps);
// `budget` is the route's one budget of codes across every client.
RouteResult pair(net::Request& req, const PairingRoutesDeps& deps, CodeBudget& budget);
RouteResult pair_info(net::Request& req, const PairingRoutesDeps& deps);
RouteResult pair_reset(net::Request& req, const PairingRoutesDeps& deps);

}  // namespace velmora::pairing::detail
