// Stand-ins for the route groups whose subsystems are not built yet. Each
// registers its group's routes, in table order, answering 501 {"detail":
// "Not implemented yet"}; a WebSocket stand-in refuses the handshake the same
// way. The issue that builds a subsystem replaces its call in the route table
// with that subsystem's registration and removes its stand-in here.
#pragma once

#include "net/router.hpp"

namespace velmora::app {

void placeholder_workflow_routes(net::Router& r);     // 2
void placeholder_model_index_routes(net::Router& r);  // 4
void placeholder_control_routes(net::Router& r);      // 6
void placeholder_model_folder_route(net::Router& r);  // 8
void placeholder_job_routes(net::Router& r);          // 9
void placeholder_fast_routes(net::Router& r);         // 10
void placeholder_lora_routes(net::Router& r);         // 14
void placeholder_prompt_routes(net::Router& r);       // 15
// 16: the local install route, then (after the agent routes) the rest.
void placeholder_lora_install_route(net::Router& r);
void placeholder_lora_more_routes(net::Router& r);
// 18. The request guard: passes every request on unchanged.
// 21. Launcher: GET /launcher (left out of the API description), then, after
//     the studio shell, the /api/launcher/ routes.
void placeholder_launcher_page_route(net::Router& r);
void placeholder_launcher_routes(net::Router& r);

}  // namespace velmora::app
