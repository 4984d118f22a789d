// Private to the route sources: the handlers, one per route, and what they
// share.
#pragma once

#include "lora/lora_dataset.hpp"
#include "lora/mcp.hpp"
#include "lora/routes/routes.hpp"
#include "net/http_error.hpp"

#include <utility>

namespace velmora::lora::detail {

using net::RouteResult;

// The store's refusal as the routes word it.
net::HttpError refusal_of(const LoraError& e);

// `fn` run as it is, with a LoraError turned into its refusal: for the
// worker pool (co_await net::run_blocking(store_call(...))).
template <class F>
auto store_call(F fn) {
    return [fn = std::move(fn)]() mutable {
        try {
            return fn();
        } catch (const LoraError& e) {
            throw refusal_of(e);
        }
    };
}

// The dataset record GET /api/lora answers.
JsonObject dataset_record(const LoraRoutesDeps& deps);

RouteResult lora(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_patch(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_images_add(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_image_delete(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_clear(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_image(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_models(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_export(net::Request& req, const LoraRoutesDeps& deps);

// Every route not built yet: 501.
RouteResult not_implemented(net::Request& req);
RouteResult mcp_post(net::Request& req, const McpDeps& deps);
// GET and DELETE /mcp.
RouteResult mcp_no_stream(net::Request& req);

}  // namespace velmora::lora::detail
