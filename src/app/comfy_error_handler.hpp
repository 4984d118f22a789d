// The application's one exception handler: an engine failure that escapes a
// route becomes 502 with the error's message; its details are not sent.
#pragma once

#include "comfy/client/comfy_error.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace velmora::app {

net::Response _comfy_error(const net::Request& req, const comfy::ComfyError& e);

}  // namespace velmora::app
