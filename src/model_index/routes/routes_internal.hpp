// Private to the route sources: the handlers, one per route, and what the
// model-manager route files share: the value sets their documentation
// declares, the readers of body members and the whole-index answer.
#pragma once

#include "model_index/model_index.hpp"
#include "model_index/routes/routes.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::model_index::detail {

using Deps = ModelIndexRoutesDeps;
using net::RouteResult;

// index.cpp: the whole index and what changes it, the duplicate check and
// the engine's file list of one folder.
RouteResult model_index(net::Request& req, const Deps& d);
RouteResult check_duplicate_model(net::Request& req, const Deps& d);
RouteResult model_index_refresh(net::Request& req, const Deps& d);
RouteResult model_family(net::Request& req, const Deps& d);
RouteResult set_favorite_part(net::Request& req, const Deps& d);
RouteResult list_models(net::Request& req, const Deps& d);

// upload.cpp
RouteResult upload_model(net::Request& req, const Deps& d);
// The engine folders an upload may go to.
inline constexpr std::string_view UPLOAD_KINDS[] = {
    "checkpoints", "diffusion_models", "loras",      "vae",          "text_encoders",
    "controlnet",  "upscale_models",   "embeddings", "preprocessors"};
// The kinds the upload accepts: "auto", then the engine folders.
Json upload_kind_schema();

// lora.cpp
RouteResult lora_note(net::Request& req, const Deps& d);
RouteResult lora_set_preview(net::Request& req, const Deps& d);
RouteResult lora_preview(net::Request& req, const Deps& d);
// Largest preview upload, in bytes.
inline constexpr std::size_t MAX_PREVIEW_BODY = 25'000'000;

// files.cpp: deletion and moves, registered as this-PC-only routes.
RouteResult delete_model_file(net::Request& req, const Deps& d);
RouteResult delete_model_batch(net::Request& req, const Deps& d);
RouteResult move_model_file(net::Request& req, const Deps& d);
inline constexpr std::string_view MOVE_TARGETS[] = {
    "checkpoints", "diffusion_models", "loras",      "text_encoders", "vae",
    "controlnet",  "upscale_models",   "embeddings", "preprocessors", "model_patches"};

// lookup.cpp
RouteResult lookup_model_meta(net::Request& req, const Deps& d);
RouteResult add_custom_model(net::Request& req, const Deps& d);
inline constexpr std::string_view CUSTOM_KINDS[] = {
    "auto", "model_patches", "checkpoints",    "diffusion_models", "loras",        "text_encoders",
    "vae",  "controlnet",    "upscale_models", "embeddings",       "preprocessors"};

// A member counts as empty when absent or holding a false value.
bool empty_member(const JsonObject& body, std::string_view key);
// The member as text; the empty text when it counts as empty.
std::string text_or_empty(const JsonObject& body, std::string_view key);

// The answer of GET /api/model-index.
boost::asio::awaitable<JsonObject> index_json(const Deps& deps);

// The API description's schemas of a web UI record, of the whole-index
// answer, of a model key ("folder/name"), of a family id (with the empty
// text too when `empty_too`) and of the generation settings a metadata
// lookup found.
Json record_schema();
Json index_schema();
Json model_key_schema();
Json family_id_schema(bool empty_too = false);
Json recommended_schema();
// `s`, a text schema, with the regular expression its values match.
Json with_pattern(Json s, std::string_view pattern);

// The engine folder that receives files of `kind`, created when missing;
// 500 "В Velmora не найдена папка «kind»" when the engine knows none.
boost::asio::awaitable<std::filesystem::path> _comfy_folder(const Deps& deps, std::string kind);

// After installed files changed: the engine's node catalogue afresh (only
// while it is online), then the workflow registry's cache emptied.
boost::asio::awaitable<void> files_changed(const Deps& deps);

// The last path component of a client's file name ("\" read as "/").
std::string bare_name(std::string name);

}  // namespace velmora::model_index::detail
