#include "app/comfy_error_handler.hpp"

#include "comfy/client/refusals.hpp"
#include "net/http_error.hpp"

namespace velmora::app {

net::Response _comfy_error(const net::Request&, const comfy::ComfyError& e) {
    return net::Response::json(net::HttpError(comfy::ENGINE_ERROR, {e.message()}).body(), 502);
}

}  // namespace velmora::app
