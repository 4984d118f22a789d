// The events of the project routes: a project's 3D scene changed, a project
// was opened, the list of projects changed. Each names the origin the
// request gave, as the shared store's events do.
#pragma once

#include "core/json.hpp"
#include "net/event_doc.hpp"

#include <string_view>

namespace velmora::projects {

extern const net::EventDoc PROJECT_3D_EVENT;
extern const net::EventDoc PROJECT_OPEN_EVENT;
extern const net::EventDoc PROJECT_CHANGE_EVENT;

// What happened to a project in the list (a duplicate is created).
enum class ProjectChange { created, renamed, deleted, restored };

// {"type": "project-3d", "id", "scene3d", "origin"}: "scene3d" as `record`
// stores it after the change.
Json project_3d_event(std::string_view pid, const JsonObject& record, std::string_view origin);
// {"type": "project-open", "id", "origin"}.
Json project_open_event(std::string_view pid, std::string_view origin);
// {"type": "project-change", "id", "change", "origin"}.
Json project_change_event(std::string_view pid, ProjectChange change, std::string_view origin);

}  // namespace velmora::projects
