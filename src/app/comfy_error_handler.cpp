#include "app/comfy_error_handler.hpp"

namespace velmora::app {

net::Response _comfy_error(const net::Request&, const comfy::ComfyError& e) {
    JsonObject body;
    body["detail"] = e.message();
    return net::Response::json(body, 502);
}

}  // namespace velmora::app
