// Stand-ins for the route groups whose subsystems are not built yet. Each
// registers its group's routes, in table order, answering 501 {"detail":
// "Not implemented yet"}; a WebSocket stand-in refuses the handshake the same
// way. The issue that builds a subsystem replaces its call in the route table
// with that subsystem's registration and removes its stand-in here.
#pragma once

#include "net/router.hpp"

namespace velmora::app {

void placeholder_lora_routes(net::Router& r);  // 14
// 16: the local install route, then (after the agent routes) the rest.
void placeholder_lora_install_route(net::Router& r);
void placeholder_lora_more_routes(net::Router& r);
// 18. The request guard: passes every request on unchanged.

}  // namespace velmora::app
