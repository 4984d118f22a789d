// Private to the route sources: the handlers, one per route.
#pragma once

#include "projects/routes/routes.hpp"

namespace velmora::projects::detail {

using net::RouteResult;

// routes.cpp
RouteResult list_projects(net::Request& req, const ProjectRoutesDeps& d);
// Although d is const, its members are references, so a handler can still change the store and
// queue events through it.
RouteResult create_project(net::Request& req, const ProjectRoutesDeps& d);
RouteResult list_projects_trash(net::Request& req, const ProjectRoutesDeps& d);
RouteResult restore_project_from_trash(net::Request& req, const ProjectRoutesDeps& d);
RouteResult purge_project_from_trash(net::Request& req, const ProjectRoutesDeps& d);
RouteResult empty_projects_trash(net::Request& req, const ProjectRoutesDeps& d);
RouteResult update_project(net::Request& req, const ProjectRoutesDeps& d);
RouteResult duplicate_project(net::Request& req, const ProjectRoutesDeps& d);
RouteResult delete_project(net::Request& req, const ProjectRoutesDeps& d);
// Sizes are decimal: THUMB_MAX is 4000000 bytes, below 4 MiB (4194304), and WORK_THUMB_MAX is half
// of it.
RouteResult put_project_thumb(net::Request& req, const ProjectRoutesDeps& d);
RouteResult put_work_thumb(net::Request& req, const ProjectRoutesDeps& d);
RouteResult work_thumb(net::Request& req, const ProjectRoutesDeps& d);
RouteResult delete_work3d(net::Request& req, const ProjectRoutesDeps& d);
RouteResult project_thumb(net::Request& req, const ProjectRoutesDeps& d);

// models3d_routes.cpp
RouteResult models3d(net::Request& req, const Models3dRoutesDeps& d);
// Settings arrive as a const reference, and the folder they lead to can change between two
// requests, so a handler must not keep a path from an earlier one.
RouteResult models3d_file(net::Request& req, const Models3dRoutesDeps& d);
RouteResult models3d_thumb(net::Request& req, const Models3dRoutesDeps& d);
RouteResult models3d_meta(net::Request& req, const Models3dRoutesDeps& d);
// The one PUT among the body-model routes. Models3dRoutesDeps carries no broadcast, so nothing can
// be announced to the tabs through d.
RouteResult models3d_skeleton(net::Request& req, const Models3dRoutesDeps& d);

}  // namespace velmora::projects::detail
