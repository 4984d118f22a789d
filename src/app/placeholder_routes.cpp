/*
 * Registers routes that answer 501 in place of a working handler. Constant tables list method and
 * path, add_placeholders turns rows into router entries, and they share one handler,
 * not_implemented. The LoRA functions register a whole table in one call, while the model index
 * one first asks its caller, row by row, whether a real route takes the place. Table order becomes
 * registration order.
 */
#include "app/placeholder_routes.hpp"

#include "net/http_error.hpp"

#include <span>
#include <string_view>

namespace velmora::app {
namespace {

struct PlaceholderRoute {
    std::string_view method;
    std::string_view path;
    // False keeps the row's route out of the API description; the tables below leave it at true.
    bool include_in_schema = true;
};

// The refusal is thrown once the router awaits the handler, so it travels the same way as any
// handler's HttpError. The co_return is never reached, but it makes this function a coroutine:
// without it, the throw would happen at the plain call, before there is an awaitable.
asio::awaitable<net::Response> not_implemented(net::Request&) {
    throw net::HttpError(501, "Not implemented yet");
    co_return net::Response();
}

void add_placeholders(net::Router& r, std::span<const PlaceholderRoute> rows) {
    for (const auto& row : rows) {
        net::RouteOptions options;
        options.include_in_schema = row.include_in_schema;
        r.add(std::string(row.method), std::string(row.path), not_implemented, std::move(options));
    }
}

constexpr PlaceholderRoute MODEL_INDEX[] = {{"GET", "/api/model-index"},
                                            {"POST", "/api/models/check-duplicate"},
                                            {"PUT", "/api/models/upload"},
                                            {"PUT", "/api/loras/note"},
                                            {"PUT", "/api/loras/preview"},
                                            {"POST", "/api/model-index/refresh"},
                                            {"PUT", "/api/model-index/family"},
                                            {"POST", "/api/models/delete"},
                                            {"POST", "/api/models/delete-batch"},
                                            {"POST", "/api/models/move"},
                                            {"PUT", "/api/model-index/favorite-part"},
                                            {"POST", "/api/models/lookup"},
                                            {"POST", "/api/models/custom"},
                                            {"GET", "/api/loras/preview"}};

constexpr PlaceholderRoute LORA[] = {{"GET", "/api/lora"},         {"PATCH", "/api/lora"},
                                     {"POST", "/api/lora/images"}, {"DELETE", "/api/lora/images/{iid}"},
                                     {"DELETE", "/api/lora"},      {"GET", "/api/lora/images/{iid}"},
                                     {"GET", "/api/lora/models"},  {"GET", "/api/lora/local"}};

constexpr PlaceholderRoute LORA_INSTALL[] = {{"POST", "/api/lora/local/install"}};

constexpr PlaceholderRoute LORA_MORE[] = {
    {"POST", "/api/lora/caption"},       {"POST", "/api/lora/cancel"},     {"GET", "/api/lora/clean"},
    {"POST", "/api/lora/clean/install"}, {"GET", "/api/lora/edit-models"}, {"POST", "/api/lora/clean"},
    {"GET", "/api/lora/export"}};

}  // namespace

// `real` gets the router as well as the row, so it can register the working route at that row's
// place in the order. When it returns true the row is skipped: if it does so only for GET
// /api/model-index, the other 13 rows get the 501 handler.
void placeholder_model_index_routes(
    net::Router& r, const std::function<bool(net::Router&, std::string_view method, std::string_view path)>& real) {
    for (const auto& row : MODEL_INDEX)
        if (!real(r, row.method, row.path)) add_placeholders(r, std::span(&row, 1));
}
void placeholder_lora_routes(net::Router& r) {
    add_placeholders(r, LORA);
}
void placeholder_lora_install_route(net::Router& r) {
    add_placeholders(r, LORA_INSTALL);
}
void placeholder_lora_more_routes(net::Router& r) {
    add_placeholders(r, LORA_MORE);
}

}  // namespace velmora::app
