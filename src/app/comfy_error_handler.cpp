/*
 * Builds an HttpError from ENGINE_ERROR and the engine's message, then copies its body and status
 * into a JSON response.
 */
#include "app/comfy_error_handler.hpp"

#include "comfy/client/refusals.hpp"
#include "net/http_error.hpp"

namespace velmora::app {

net::Response _comfy_error(const net::Request&, const comfy::ComfyError& e) {
    const net::HttpError refusal(comfy::ENGINE_ERROR, {e.message()});
    return net::Response::json(refusal.body(), refusal.status());
}

}  // namespace velmora::app
