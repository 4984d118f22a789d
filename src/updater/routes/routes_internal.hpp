// Private to the route sources: the handlers, one per route.
#pragma once

#include "updater/routes/routes.hpp"

namespace velmora::updater::detail {

using net::RouteResult;

// Each handler is a coroutine that holds both arguments by reference, so the request and the
// dependencies must stay alive until it has finished, including while it waits on the manager.
RouteResult launcher_updates_status(net::Request& req, const UpdateRoutesDeps& d);
RouteResult launcher_updates_check(net::Request& req, const UpdateRoutesDeps& d);
RouteResult launcher_updates_download(net::Request& req, const UpdateRoutesDeps& d);
RouteResult launcher_updates_cancel(net::Request& req, const UpdateRoutesDeps& d);
RouteResult launcher_updates_channel(net::Request& req, const UpdateRoutesDeps& d);
RouteResult launcher_updates_apply(net::Request& req, const UpdateRoutesDeps& d);

}  // namespace velmora::updater::detail
