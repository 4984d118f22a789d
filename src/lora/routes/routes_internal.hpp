// Private to the route sources: the handlers, one per route, and what they
// share.
#pragma once

#include "lora/lora_dataset.hpp"
#include "lora/mcp.hpp"
#include "lora/routes/routes.hpp"
#include "net/http_error.hpp"
#include "net/validate.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The dataset record GET /api/lora answers, but its tasks (blocking).
JsonObject dataset_record(const LoraRoutesDeps& deps);

RouteResult lora(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_patch(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_images_add(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_image_delete(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_clear(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_image(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_models(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_export(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_local(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_local_install(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_caption(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_cancel(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_edit_models(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_clean_state(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_clean_install(net::Request& req, const LoraRoutesDeps& deps);
RouteResult lora_clean(net::Request& req, const LoraRoutesDeps& deps);

// Writes a caption a task got (with the trigger word, cut to the limit) and
// sends it; an empty text is a failure of that picture.
boost::asio::awaitable<void> write_task_caption(const LoraRoutesDeps& deps, const std::string& id,
                                                std::string text);

// The bytes of a picture of the set (blocking: callers run it on the worker
// pool); a picture removed meanwhile is a failure of that picture.
std::string read_picture(const LoraDataset& store, const std::string& id);

// The pictures a task works on: `ids` in the set's order when given (every
// one must be in the set: IMAGE_NOT_IN_SET), else all of them; with `keep`,
// those it leaves out.
std::vector<std::string> pick_ids(const JsonArray& images, const std::optional<std::vector<std::string>>& ids,
                                  const std::function<bool(const JsonObject&)>& keep);
// The request's list of ids under `key`: none when absent; a validation
// failure when not a list of texts.
std::optional<std::vector<std::string>> ids_of(net::Validator& v, const JsonObject& body,
                                               std::string_view key = "ids");

RouteResult mcp_post(net::Request& req, const McpDeps& deps);
// GET and DELETE /mcp.
RouteResult mcp_no_stream(net::Request& req);

}  // namespace velmora::lora::detail
