// Private to the route sources: the handlers, one per route.
#pragma once

#include "jobs/routes/routes.hpp"

namespace velmora::jobs::detail {

using net::RouteResult;

RouteResult list_workflows(net::Request& req, const WorkflowRoutesDeps& d);
RouteResult get_workflow(net::Request& req, const WorkflowRoutesDeps& d);
RouteResult refresh_workflows(net::Request& req, const WorkflowRoutesDeps& d);
RouteResult generate(net::Request& req, const JobRoutesDeps& d);
RouteResult list_jobs(net::Request& req, const JobRoutesDeps& d);
RouteResult cancel_job(net::Request& req, const JobRoutesDeps& d);

}  // namespace velmora::jobs::detail
