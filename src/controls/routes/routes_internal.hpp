// Private to the route sources: the handlers, one per route.
#pragma once

#include "controls/routes/routes.hpp"

namespace velmora::controls::detail {

using net::RouteResult;

RouteResult control_preview(net::Request& req, const ControlRoutesDeps& d);
RouteResult control_install_preprocessor(net::Request& req, const ControlRoutesDeps& d);
RouteResult control_install(net::Request& req, const ControlRoutesDeps& d);
RouteResult control_install_nodes(net::Request& req, const ControlRoutesDeps& d);

}  // namespace velmora::controls::detail
