/*
 * Answers the index, override, favourite, duplicate check and folder listing requests, and puts
 * the model manager's routes into the router. Handlers that change something write to the index on
 * a blocking worker, then empty the workflow cache, then send the whole index back, so a client
 * never has to ask again after a change. Each route is a table row holding method, path, handler
 * and schema; registration looks rows up by method and path, in an order fixed apart from the
 * tables.
 */
#include "model_index/routes.hpp"

#include "catalog/families.hpp"
#include "comfy/client/client.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "model_index/json_text.hpp"
#include "model_index/routes_internal.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/validate.hpp"

#include <algorithm>
#include <memory>
#include <span>

namespace velmora::model_index {

namespace {

// Shared ending of the handlers that answer with the whole index. It has to run after their
// changes, since it reads the index as it stands at that moment.
asio::awaitable<net::Response> index_answer(const ModelIndexRoutesDeps& deps) {
    co_return net::Response::json(co_await index_json(deps));
}

// Deps is taken by value, so the coroutine's own frame keeps the services' holder alive while it
// is suspended.
asio::awaitable<net::Response> model_index(net::Request&, Deps d) { co_return co_await index_answer(*d); }

// The rescan is awaited before the answer is built, so the listing shows what the scan found. The
// workflow cache has been emptied before that by files_changed.
asio::awaitable<net::Response> model_index_refresh(net::Request&, Deps d) {
    co_await files_changed(*d);
    co_await d->index().refresh();
    co_return co_await index_answer(*d);
}

// Validates everything before the first write, so a refused request leaves the overrides as they
// were. An absent optional means "leave unchanged" and an empty value means "clear".
asio::awaitable<net::Response> model_family(net::Request& req, Deps d) {
    const auto body = co_await json_body(req);
    const auto key = text_or_empty(body, "key");
    // Reset passes empty values, not absent ones, for all three overrides. It returns before the
    // checks below, so a bad family sent along with reset is not refused.
    if (!empty_member(body, "reset")) {
        co_await net::run_blocking([&] { d->index().set_override(key, "", "", std::vector<std::string>{}); });
        d->invalidate_workflows();
        co_return co_await index_answer(*d);
    }
    const auto* family = body.if_contains("family");
    const auto* quant = body.if_contains("quant");
    const auto* compat = body.if_contains("compat_families");
    // Null, empty text and a known family id pass. Anything else is a 400, including values that
    // are not text: a family of 5 is neither null nor a string and so is refused.
    if (family && !family->is_null() && !(family->is_string() && family->get_string().empty()) &&
        !(family->is_string() && is_family_id(family->get_string())))
        throw net::HttpError(400, "Unknown family");
    if (compat && !compat->is_null() && !compat->is_array())
        throw net::HttpError(400, "compat_families must be a list");
    // Family and quant treat null differently. A family of null becomes empty text and clears the
    // override, while a quant of null stays absent and changes nothing; quant is cleared with "".
    std::optional<std::string> family_arg;
    if (family) family_arg = family->is_null() ? std::string() : text_of(*family);
    std::optional<std::string> quant_arg;
    if (quant && !quant->is_null()) quant_arg = text_of(*quant);
    std::optional<std::vector<std::string>> compat_arg;
    // An empty list still fills the optional, so [] replaces the stored list with an empty one,
    // whereas null or a missing key leaves it alone.
    if (compat && compat->is_array()) {
        compat_arg.emplace();
        for (const auto& f : compat->get_array()) compat_arg->push_back(text_of(f));
    }
    // The lambda borrows this frame's locals by reference; they stay valid because the coroutine
    // waits here until the call is done.
    co_await net::run_blocking([&] { d->index().set_override(key, family_arg, quant_arg, compat_arg); });
    d->invalidate_workflows();
    co_return co_await index_answer(*d);
}

// A missing, null or empty name reaches the index as an absent optional, which clears the
// favourite.
asio::awaitable<net::Response> set_favorite_part(net::Request& req, Deps d) {
    const auto body = co_await json_body(req);
    const auto family = text_or_empty(body, "family");
    const auto kind = text_or_empty(body, "kind");
    std::optional<std::string> name;
    if (!empty_member(body, "name")) name = text_of(body.at("name"));
    // Only ValueError becomes a 400, with its message as the text; other exceptions pass through.
    // On failure the cache is not emptied and no index is sent.
    try {
        co_await net::run_blocking([&] { d->index().set_favorite_part(family, kind, name); });
    } catch (const ValueError& e) {
        throw net::HttpError(400, e.what());
    }
    d->invalidate_workflows();
    co_return co_await index_answer(*d);
}

// The body's size as Python's int() reads it; 400 for anything else.
std::int64_t size_member(const JsonObject& body) {
    // Missing, null and 0 all count as 0, which the duplicate check takes as "size not known".
    if (empty_member(body, "size")) return 0;
    const auto& v = body.at("size");
    // Lists and objects are refused up front, so only plain values reach py_int.
    if (v.is_array() || v.is_object()) throw net::HttpError(400, "size must be an integer");
    try {
        return py_int(v);
    } catch (const ValueError&) {
        throw net::HttpError(400, "size must be an integer");
    }
}

// Looks for the same content first and for a taken name second. A content match answers at once,
// so name_conflict stays false then even if the name is taken as well.
asio::awaitable<net::Response> check_duplicate_model(net::Request& req, Deps d) {
    const auto body = co_await json_body(req);
    const auto name = bare_name(text_or_empty(body, "name"));
    const auto size = size_member(body);
    const auto* fp_member = body.if_contains("fingerprint");
    const auto fingerprint = fp_member && !fp_member->is_null() ? py_strip(text_of(*fp_member)) : std::string();
    auto kind = text_or_empty(body, "kind");
    // With "auto" the target folder is unknown and no index key can be formed, so the name check
    // below is skipped.
    if (kind.empty()) kind = "auto";
    JsonObject answer{{"duplicate", false}, {"name_conflict", false}, {"existing", nullptr}};
    // The content check needs both values; if either is missing the request goes on to the name
    // check and is not refused.
    if (size != 0 && !fingerprint.empty()) {
        auto& index = d->index();
        if (const auto found = co_await net::run_blocking([&] { return index.find_duplicate(size, fingerprint); })) {
            answer["duplicate"] = true;
            answer["existing"] = index.public_(*found);
            co_return net::Response::json(answer);
        }
    }
    // Index keys are folder/name. For the name "C:\dl\x.safetensors" and the kind "loras",
    // bare_name leaves "x.safetensors" and the key looked up is "loras/x.safetensors".
    if (!name.empty() && kind != "auto") {
        if (const auto existing = d->index().find(kind + "/" + name)) {
            answer["name_conflict"] = true;
            answer["existing"] = d->index().public_(*existing);
        }
    }
    co_return net::Response::json(answer);
}

// Lists what the engine reports, not what the index holds. With the engine offline the answer is
// an empty list, not an error.
asio::awaitable<net::Response> list_models(net::Request& req, Deps d) {
    const auto& folder = req.path_param("folder");
    // Checked before the engine is asked, so only names from MODEL_FOLDERS are passed on to it.
    if (std::find(std::begin(MODEL_FOLDERS), std::end(MODEL_FOLDERS), folder) == std::end(MODEL_FOLDERS))
        throw net::HttpError(404, "Unknown model folder");
    JsonArray names;
    if (d->comfy().online()) {
        auto listed = co_await d->comfy().models(folder);
        // An answer that is no list is treated as having no files.
        if (listed.is_array()) names = std::move(listed.get_array());
    }
    // Technical LoRAs are left out of this folder's list; names in the other folders are not
    // filtered. The order of the kept names does not change.
    if (folder == "loras") {
        JsonArray kept;
        for (auto& n : names)
            if (!catalog::is_technical_lora(text_of(n))) kept.push_back(std::move(n));
        names = std::move(kept);
    }
    co_return net::Response::json(JsonObject{{"models", std::move(names)}});
}

// The table is a function-local static, built on the first call. The returned span points into it
// and so stays valid afterwards.
std::span<const IndexRoute> index_routes() {
    using namespace net::schema;
    static const IndexRoute routes[] = {
        {"GET",
         "/api/model-index",
         model_index,
         {.name = "model_index",
          .summary = "The whole model index: installed files by group, families, storage and favourite parts",
          .doc = {.answer = index_schema()}}},
        {"POST",
         "/api/models/check-duplicate",
         check_duplicate_model,
         {.name = "check_duplicate_model",
          .summary = "Whether a file about to be uploaded is installed already or its name is taken",
          .doc = {.json = object(
                      {{"name", str(), false, "the file's name on the user's machine"},
                       {"size", integer(), false, "its size in bytes"},
                       {"fingerprint", str(), false, "size, a colon and the SHA-256 of its slices"},
                       {"kind", with_default(str(), "auto"), false, "the chosen engine folder, or auto"}}),
                  .answer =
                      object({{"duplicate", boolean(), true},
                              {"name_conflict", boolean(), true},
                              {"existing", nullable(record_schema()), true, "the installed file found"}})}}},
        {"POST",
         "/api/model-index/refresh",
         model_index_refresh,
         {.name = "model_index_refresh",
          .summary = "Rescan the model folders and answer the whole model index",
          .doc = {.answer = index_schema()}}},
        {"PUT",
         "/api/model-index/family",
         model_family,
         {.name = "model_family",
          .summary = "Set or reset a model file's family, quantisation and compatible families",
          .doc = {.json = object(
                      {{"key", str(), false, "the model key: folder/name"},
                       {"reset", boolean(), false, "remove all three overrides; the other keys are not read"},
                       {"family", nullable(str()), false, "a family id; null or empty clears it"},
                       {"quant", nullable(str()), false, "quantisation label; null leaves it unchanged"},
                       {"compat_families", nullable(array(str())), false,
                        "compatible family ids; null leaves them unchanged"}}),
                  .answer = index_schema()}}},
        {"PUT",
         "/api/model-index/favorite-part",
         set_favorite_part,
         {.name = "set_favorite_part",
          .summary = "Choose a family's favourite text encoder or VAE",
          .doc = {.json = object({{"family", str(), true, "a family id"},
                                  {"kind", one_of({"te", "vae"}), true, "te: the text encoder; vae: the VAE"},
                                  {"name", nullable(str()), false,
                                   "the file name; empty or null clears the favourite"}}),
                  .answer = index_schema()}}},
    };
    return routes;
}

// The lambda copies the shared pointer, so the registered route keeps the services' holder alive
// for as long as the router keeps the route.
void add(net::Router& r, const Deps& d, const char* method, const char* path, Fn fn,
         net::RouteOptions options) {
    r.add(method, path, [d, fn](net::Request& req) { return fn(req, d); }, std::move(options));
}

}  // namespace

// Compares method and path exactly, placeholders included, and registers the first row that
// matches. Without a match the router is left untouched.
bool add_model_index_route(net::Router& router, const ModelIndexRoutesDeps& deps, std::string_view method,
                           std::string_view path) {
    for (const auto table :
         {index_routes(), file_routes(), upload_routes(), lora_routes(), lookup_routes()}) {
        for (const auto& route : table) {
            if (route.method != method || route.path != path) continue;
            // A string_view need not end in a zero byte, so both are copied into strings first.
            // Those temporaries last only until the call returns.
            add(router, std::make_shared<const ModelIndexRoutesDeps>(deps), std::string(method).c_str(),
                std::string(path).c_str(), route.fn, route.options);
            return true;
        }
    }
    return false;
}

// The order of registration is this list's, not the tables'. The result of each call is dropped,
// so a pair that no table holds registers nothing and raises no error: a new route needs both a
// table row and an entry here.
void register_model_index_routes(net::Router& router, const ModelIndexRoutesDeps& deps) {
    static constexpr std::pair<std::string_view, std::string_view> ORDER[] = {
        {"GET", "/api/model-index"},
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
    for (const auto& [method, path] : ORDER) add_model_index_route(router, deps, method, path);
}

void register_model_folder_route(net::Router& router, const ModelIndexRoutesDeps& deps) {
    using namespace net::schema;
    // Added directly, as index_routes has no row for it. The schema's folder values come from the
    // same MODEL_FOLDERS that the handler checks, so the two cannot drift apart.
    add(router, std::make_shared<const ModelIndexRoutesDeps>(deps), "GET", "/api/models/{folder}",
        list_models,
        {.name = "list_models",
         .summary = "The engine's own file list of one model folder",
         .doc = {.path = {{"folder", one_of(MODEL_FOLDERS), true}},
                 .answer = object({{"models", array(str()), true, "file names as the engine lists them"}})}});
}

}  // namespace velmora::model_index
