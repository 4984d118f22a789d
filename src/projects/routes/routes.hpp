// The /api/projects routes of the start screen, and the /api/models3d
// routes that serve the installed 3D body models.
#pragma once

#include "net/broadcast.hpp"
#include "net/router.hpp"
#include "projects/projects.hpp"

#include <cstddef>

namespace velmora::config {
struct Settings;
}

namespace velmora::projects {

// Largest project picture and work picture, in bytes.
inline constexpr std::size_t THUMB_MAX = 4000000;
inline constexpr std::size_t WORK_THUMB_MAX = 2000000;

struct ProjectRoutesDeps {
    Projects& projects;
    // Queues an event for every connected tab; never waits.
    net::BroadcastFn broadcast;
};

// Registers the fourteen routes in table order; the trash routes come
// before the {pid} routes, so "trash" never reaches them as an id.
void register_project_routes(net::Router& router, const ProjectRoutesDeps& deps);

struct Models3dRoutesDeps {
    // Where the body-model folder is: found anew for every request, since it
    // moves to the data folder's models3d once that folder exists.
    const config::Settings& settings;
};

// GET /api/models3d, /file, /thumb, /meta and PUT /api/models3d/skeleton.
void register_models3d_routes(net::Router& router, const Models3dRoutesDeps& deps);

}  // namespace velmora::projects
