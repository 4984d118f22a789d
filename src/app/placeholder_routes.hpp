// Stand-ins for the LoRA dataset routes, whose subsystem is not built: each
// registers its group's routes, in table order, answering 501 {"detail":
// "Not implemented yet"}.
#pragma once

#include "net/router.hpp"

namespace velmora::app {

void placeholder_lora_routes(net::Router& r);  // 14
// 16: the local install route, then (after the agent routes) the rest.
void placeholder_lora_install_route(net::Router& r);
void placeholder_lora_more_routes(net::Router& r);

}  // namespace velmora::app
