// What the model-manager route files share: the route table's row, the
// reading of JSON bodies and the whole-index answer.
#pragma once

#include "model_index/routes.hpp"
#include "net/json_body.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velmora::model_index {

using Deps = std::shared_ptr<const ModelIndexRoutesDeps>;
using Fn = boost::asio::awaitable<net::Response> (*)(net::Request&, Deps);

struct IndexRoute {
    std::string_view method, path;
    Fn fn;
    net::RouteOptions options;  // its name, summary and description, and any limits
};

std::span<const IndexRoute> file_routes();    // delete, delete-batch, move
std::span<const IndexRoute> upload_routes();  // upload
std::span<const IndexRoute> lora_routes();    // LoRA note and preview
std::span<const IndexRoute> lookup_routes();  // metadata lookup, custom link

using net::json_body;
// A member counts as empty when absent or holding a false value.
bool empty_member(const JsonObject& body, std::string_view key);
// The member as text; the empty text when it counts as empty.
std::string text_or_empty(const JsonObject& body, std::string_view key);

// The answer of GET /api/model-index.
boost::asio::awaitable<JsonObject> index_json(const ModelIndexRoutesDeps& deps);

// The API description's schemas of a web UI record and of the whole-index
// answer.
Json record_schema();
Json index_schema();
// A text from a fixed list.

// 403 "Only on this PC" unless the request comes from this PC.
void require_local(const net::Request& req);

// The engine folder that receives files of `kind`, created when missing;
// 500 "В Velmora не найдена папка «kind»" when the engine knows none.
boost::asio::awaitable<std::filesystem::path> _comfy_folder(const ModelIndexRoutesDeps& deps, std::string kind);

// After installed files changed: the engine's node catalogue afresh (only
// while it is online), then the workflow registry's cache emptied.
boost::asio::awaitable<void> files_changed(const ModelIndexRoutesDeps& deps);

// The last path component of a client's file name ("\" read as "/").
std::string bare_name(std::string name);

}  // namespace velmora::model_index
