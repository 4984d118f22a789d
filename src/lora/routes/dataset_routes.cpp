// The LoRA dataset routes, registered in their places of the table while the
// dataset's subsystem is not built: each answers 501.
#include "lora/routes/routes.hpp"

#include "lora/routes/refusals.hpp"
#include "net/http_error.hpp"

#include <span>
#include <string_view>

namespace velmora::lora {
namespace {

struct PlaceholderRoute {
    std::string_view method;
    std::string_view path;
    std::string_view summary;
};

asio::awaitable<net::Response> not_implemented(net::Request&) {
    throw net::HttpError(NOT_IMPLEMENTED);
    co_return net::Response();
}

void add_placeholders(net::Router& r, std::span<const PlaceholderRoute> rows) {
    for (const auto& row : rows) {
        r.add(std::string(row.method), std::string(row.path), not_implemented,
              {.summary = "Not available yet (501): " + std::string(row.summary),
               .doc = {.status = 501, .answer = net::schema::detail_text(), .answers = {NOT_IMPLEMENTED}}});
    }
}

constexpr PlaceholderRoute LORA[] = {
    {"GET", "/api/lora", "the LoRA dataset"},
    {"PATCH", "/api/lora", "changes the LoRA dataset's settings"},
    {"POST", "/api/lora/images", "adds pictures to the LoRA dataset"},
    {"DELETE", "/api/lora/images/{iid}", "removes a picture of the LoRA dataset"},
    {"DELETE", "/api/lora", "empties the LoRA dataset"},
    {"GET", "/api/lora/images/{iid}", "a picture of the LoRA dataset"},
    {"GET", "/api/lora/models", "the models a LoRA can be trained on"},
    {"GET", "/api/lora/local", "the local LoRA trainer's state"}};

constexpr PlaceholderRoute LORA_INSTALL[] = {
    {"POST", "/api/lora/local/install", "installs the local LoRA trainer"}};

constexpr PlaceholderRoute LORA_MORE[] = {
    {"POST", "/api/lora/caption", "captions the LoRA dataset's pictures"},
    {"POST", "/api/lora/cancel", "cancels the LoRA dataset's running work"},
    {"GET", "/api/lora/clean", "the picture clean-up tool's state"},
    {"POST", "/api/lora/clean/install", "installs the picture clean-up tool"},
    {"GET", "/api/lora/edit-models", "the models that can edit dataset pictures"},
    {"POST", "/api/lora/clean", "cleans up dataset pictures"},
    {"GET", "/api/lora/export", "the LoRA dataset as an archive"}};

}  // namespace

void register_lora_routes(net::Router& r) {
    add_placeholders(r, LORA);
}
void register_lora_install_routes(net::Router& r) {
    add_placeholders(r, LORA_INSTALL);
}
void register_lora_more_routes(net::Router& r) {
    add_placeholders(r, LORA_MORE);
}

}  // namespace velmora::lora
