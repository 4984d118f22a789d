// Private to the route sources: the handlers, one per route.
#pragma once

#include "launcher/routes/routes.hpp"

namespace velmora::launcher::detail {

using net::RouteResult;

// Declares the coroutines that the registration code binds to their paths. Those taking the
// dependencies keep a reference across suspensions, so that record must outlive each pending
// request.
RouteResult launcher_page(net::Request& req);
RouteResult launcher_state(net::Request& req, const LauncherRoutesDeps& d);
// Tests locality itself, after parsing the body, as launcher_server_mode does.
RouteResult launcher_gpu_profile(net::Request& req, const LauncherRoutesDeps& d);
RouteResult launcher_server_mode(net::Request& req, const LauncherRoutesDeps& d);
RouteResult launcher_open_studio(net::Request& req, const LauncherRoutesDeps& d);
RouteResult launcher_engine_restart(net::Request& req, const LauncherRoutesDeps& d);
RouteResult launcher_errors_clear(net::Request& req, const LauncherRoutesDeps& d);
RouteResult launcher_ui_error(net::Request& req, const LauncherRoutesDeps& d);

}  // namespace velmora::launcher::detail
