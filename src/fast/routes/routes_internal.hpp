// Private to the route sources: the handlers, one per route.
#pragma once

#include "fast/routes/routes.hpp"
#include "net/multipart.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

#include <boost/asio/awaitable.hpp>

namespace velmora::fast::detail {

using net::RouteResult;

// The handlers are coroutines that keep both references across their waits, so request and
// services must live until the handler ends. `deps` is the object held by the router. What a
// handler throws is left to the server, which turns an HttpError into its refusal.
RouteResult fast_status(net::Request& req, const FastRoutesDeps& deps);
RouteResult fast_settings(net::Request& req, const FastRoutesDeps& deps);
RouteResult fast_install(net::Request& req, const FastRoutesDeps& deps);
RouteResult fast_warmup(net::Request& req, const FastRoutesDeps& deps);
RouteResult fast_free(net::Request& req, const FastRoutesDeps& deps);
RouteResult fast_idea(net::Request& req, const FastRoutesDeps& deps);
RouteResult fast_idea_image(net::Request& req, const FastRoutesDeps& deps);
RouteResult fast_idea_keep(net::Request& req, const FastRoutesDeps& deps);
RouteResult fast_live(net::Request& req, const FastRoutesDeps& deps);

}  // namespace velmora::fast::detail
