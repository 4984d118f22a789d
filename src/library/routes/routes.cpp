// The gallery routes over the library store; upload by URL and the ZIP
// download are in routes_upload_url.cpp and routes_zip.cpp.
#include "library/routes/routes_internal.hpp"

#include "core/is_file.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "library/events.hpp"
#include "library/item_schema.hpp"
#include "library/public_url.hpp"
#include "library/routes/refusals.hpp"
#include "library/url_fetch.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/refusals.hpp"
#include "net/validate.hpp"

#include <algorithm>

namespace velmora::library {

namespace {

// Caches may keep a copy for 365 days (31536000 seconds) without asking again, so the bytes behind
// one of these addresses must not change.
constexpr std::string_view IMMUTABLE = "public, max-age=31536000, immutable";

net::Response file_answer(const std::filesystem::path& path, std::string content_type) {
    return net::Response::file(path, std::move(content_type)).header("Cache-Control", std::string(IMMUTABLE));
}

// The mask and thumbnail routes build their path without the database.
detail::RouteResult thumbs_file(net::Request& req, const LibraryRoutesDeps& deps, bool mask) {
    const std::string& id = req.path_param("item_id");
    // The id becomes part of a file path, so one with a dot or slash gets the not-found answer
    // before a path is built.
    if (!only_ascii_alnum(id)) throw net::HttpError(net::NOT_FOUND);
    const auto path = mask ? deps.library.mask_path(id) : deps.library.thumb_path(id);
    if (!co_await net::run_blocking([&] { return is_file(path); })) throw net::HttpError(net::NOT_FOUND);
    co_return file_answer(path, mask ? "image/png" : "image/webp");
}

}  // namespace

namespace detail {

// Answers the listing under the key "items". Each parameter is read before v.check(), and the
// store is asked only once that has passed.
RouteResult library(net::Request& req, const LibraryRoutesDeps& deps) {
    net::Validator v(req);
    ListQuery query;
    query.limit = v.query_int("limit", 60);
    query.before = v.query_float("before");
    query.kind = v.optional_query("kind");
    query.favorites = v.query_bool("favorites", false);
    query.q = v.optional_query("q").value_or("");
    // Has no default because false is a filter of its own: items without a mask. Absence has to
    // stay distinct from it.
    query.masked = v.query_bool("masked");
    v.check();
    // The lambda refers to `query` in this coroutine's frame, which stays alive while the handler
    // is suspended.
    JsonArray items = co_await net::run_blocking([&] { return deps.library.list(query); });
    JsonObject body;
    body["items"] = std::move(items);
    co_return net::Response::json(body);
}

RouteResult library_item(net::Request& req, const LibraryRoutesDeps& deps) {
    const std::string& id = req.path_param("item_id");
    // The second argument asks for the full item, matching item_schema(true) in the route's
    // description.
    const auto item = co_await net::run_blocking([&] { return deps.library.get(id, true); });
    if (!item) throw net::HttpError(net::NOT_FOUND);
    co_return net::Response::json(*item);
}

// Unlike the mask and thumbnail, the picture's path is looked up in the store.
RouteResult library_image(net::Request& req, const LibraryRoutesDeps& deps) {
    net::Validator v(req);
    const bool download = v.query_bool("download", false);
    v.check();
    const std::string& id = req.path_param("item_id");
    // Lookup and file check share one trip to the worker pool. An unknown id and a recorded
    // picture whose file is gone both come back as nullopt and are answered 404.
    const auto path = co_await net::run_blocking([&]() -> std::optional<std::filesystem::path> {
        auto p = deps.library.path(id);
        if (!p || !is_file(*p)) return std::nullopt;
        return p;
    });
    if (!path) throw net::HttpError(net::NOT_FOUND);
    auto answer = file_answer(*path, "image/png");
    // Reached only after the store has found the id, which then names the download: id abc gives
    // velmora_abc.png.
    if (download) answer.header("Content-Disposition", "attachment; filename=\"velmora_" + id + ".png\"");
    co_return answer;
}

// Not a coroutine itself: it hands on the one thumbs_file creates, so req and deps must outlive
// that one.
RouteResult library_mask(net::Request& req, const LibraryRoutesDeps& deps) {
    return thumbs_file(req, deps, true);
}

RouteResult library_thumb(net::Request& req, const LibraryRoutesDeps& deps) {
    return thumbs_file(req, deps, false);
}

// Sets the mark to a given state and does not toggle it, so repeating a request gives the same
// mark.
RouteResult library_patch(net::Request& req, const LibraryRoutesDeps& deps) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    const auto* value = body.if_contains("favorite");
    // A missing key and a falsy value both clear the mark: {} has the effect of {"favorite":
    // false}.
    const bool favorite = value && truthy(*value);
    const std::string& id = req.path_param("item_id");
    const auto item = co_await net::run_blocking([&] { return deps.library.set_favorite(id, favorite); });
    if (!item) throw net::HttpError(net::NOT_FOUND);
    // Sent after the store has answered with an item, so an unknown id causes no event.
    deps.broadcast(item_updated_event(*item));
    co_return net::Response::json(*item);
}

// A false result from the store means nothing was deleted: the client gets 404 and the other tabs
// hear nothing.
RouteResult library_delete(net::Request& req, const LibraryRoutesDeps& deps) {
    const std::string& id = req.path_param("item_id");
    if (!co_await net::run_blocking([&] { return deps.library.delete_(id); }))
        throw net::HttpError(net::NOT_FOUND);
    deps.broadcast(item_deleted_event(id));
    co_return net::Response::json(JsonObject{{"ok", true}});
}

// Reads the form, checks that "file" is a file part, stores its bytes on the worker pool and
// announces the new item.
RouteResult library_upload(net::Request& req, const LibraryRoutesDeps& deps) {
    net::MultipartLimits limits;
    // Equal to the route's max_body. The body also holds the form around the file, so the body
    // limit is met first.
    limits.max_file_size = MAX_UPLOAD_BODY;
    // `part` below points into this form, which therefore has to stay in the frame until the bytes
    // are stored.
    const net::Form form = co_await req.form(limits);
    net::Validator v(req);
    const net::FormPart* part = v.require_part(form, "file");
    // The part is null when the form lacks it, hence the guard. v.check() ends the request in both
    // cases, so the lambda below may dereference part.
    if (part && !part->is_file())
        v.fail(JsonArray{"body", "file"}, "Expected UploadFile, received: <class 'str'>", "value_error");
    v.check();

    // Whether the bytes are a picture is for the store to decide: any
    // failure of storing them is answered alike.
    const auto item = co_await net::run_blocking([&]() -> std::optional<JsonObject> {
        try {
            std::string data = part->bytes();
            // The upload's file name is stored as the item's prompt.
            return deps.library.add(std::move(data), "upload", JsonObject{{"prompt", *part->filename}});
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
    if (!item) throw net::HttpError(NOT_AN_IMAGE);
    deps.broadcast(item_event(*item));
    co_return net::Response::json(*item);
}

}  // namespace detail

// Ties each path to its handler and to the description published for it. The descriptions are
// written by hand, so a changed parameter, default or refusal in a handler has to be repeated
// here.
void register_library_routes(net::Router& r, const LibraryRoutesDeps& deps) {
    using namespace net::schema;
    // The handlers capture this copy, held by the router. Capturing the parameter `deps` instead
    // would leave them a dangling reference once this function returns.
    const auto& d = r.hold(deps);
    // The shorter item form, shared by the routes that list, change or add items; only the
    // single-item route describes the full one.
    const Json item = item_schema();
    const net::Answer not_found = net::NOT_FOUND;
    // The file routes' answer to a conditional request for a copy that is current.
    const net::Answer not_modified{304,
                                   "Not Modified: the copy the client names (If-None-Match or "
                                   "If-Modified-Since) is current"};

    // The defaults 60 and false repeat those in detail::library and must change together with
    // them.
    r.get(
        "/api/library", [&d](net::Request& req) { return detail::library(req, d); },
        {.name = "library",
         .summary = "List library pictures, newest first, with filters and search",
         .doc = {.query = {{"limit", with_default(integer(), 60), false, "most items, held within 1 to 200"},
                           {"before", number(), false,
                            "only items created before this time (seconds since the epoch)"},
                           {"kind", str(), false, "only items of this kind: generation or upload"},
                           {"favorites", with_default(boolean(), false), false, "only favourite items"},
                           {"q", with_default(str(), ""), false, "search words, all of which must occur"},
                           {"masked", boolean(), false,
                            "only items with (true) or without (false) an inpainting mask"}},
                 .answer = object({{"items", array(item), true}})}});
    r.get("/api/library/{item_id}", [&d](net::Request& req) { return detail::library_item(req, d); },
          {.name = "library_item",
           .summary = "One library item in full, with its stored engine graph",
           .doc = {.answer = item_schema(true), .answers = {not_found}}});
    // The 500 in this text is MAX_ZIP_ITEMS written out; changing the constant does not change it.
    // Ids beyond the limit are ignored, not refused.
    r.post("/api/library/download-zip",
           [&d](net::Request& req) { return detail::library_download_zip(req, d); },
           {.name = "library_download_zip",
            .summary = "Download the selected library pictures as one ZIP archive",
            .doc = {.json = object({{"ids", array(str()), true, "library item ids; at most 500 are used"}}),
                    .answer_type = "application/zip",
                    .answers = {NO_ITEMS_SELECTED, NO_FILES_FOUND}}});
    // The handler has no branch for the 304 listed here; that is left to the file response.
    r.get(
        "/api/library/{item_id}/image", [&d](net::Request& req) { return detail::library_image(req, d); },
        {.name = "library_image",
         .summary = "A library item's picture",
         .doc = {.query = {{"download", with_default(boolean(), false), false, "send it as a file download"}},
                 .answer_type = "image/png",
                 .answers = {not_modified, not_found}}});
    r.get("/api/library/{item_id}/mask", [&d](net::Request& req) { return detail::library_mask(req, d); },
          {.name = "library_mask",
           .summary = "The inpainting mask a library picture was made with",
           .doc = {.answer_type = "image/png", .answers = {not_modified, not_found}}});
    r.get("/api/library/{item_id}/thumb", [&d](net::Request& req) { return detail::library_thumb(req, d); },
          {.name = "library_thumb",
           .summary = "A library item's thumbnail",
           .doc = {.answer_type = "image/webp", .answers = {not_modified, not_found}}});
    // `favorite` is described as optional because the handler reads its absence as false.
    r.patch(
        "/api/library/{item_id}", [&d](net::Request& req) { return detail::library_patch(req, d); },
        {.name = "library_patch",
         .summary = "Mark or unmark a library item as a favourite",
         .doc = {.json = object({{"favorite", boolean(), false, "the new mark; a missing value clears it"}}),
                 .answer = item,
                 .answers = {not_found}}});
    // ok_answer() describes the {"ok": true} the handler builds.
    r.delete_("/api/library/{item_id}", [&d](net::Request& req) { return detail::library_delete(req, d); },
              {.name = "library_delete",
               .summary = "Delete a library item and its files",
               .doc = {.answer = ok_answer(), .answers = {not_found}}});
    // max_body bounds the whole request, while the handler passes the same constant as the limit
    // for a single file.
    r.post("/api/library/upload", [&d](net::Request& req) { return detail::library_upload(req, d); },
           {.name = "library_upload",
            .summary = "Add an uploaded picture to the library",
            .max_body = MAX_UPLOAD_BODY,
            .body = net::BodyMode::file,
            .doc = {.form = {{"file", binary(), true, "the picture file"}},
                    .answer = item,
                    .answers = {NOT_AN_IMAGE}}});
    // The refusals follow the request's path: the address checks, then redirects and download, and
    // last the store's verdict on the bytes.
    r.post("/api/library/upload-url", [&d](net::Request& req) { return detail::library_upload_url(req, d); },
           {.name = "library_upload_url",
            .summary = "Add a picture to the library from a public web address",
            .doc = {.json = object({{"url", str(), true, "an http or https address"}}),
                    .answer = item,
                    .answers = {ONLY_HTTP_LINKS, CANNOT_RESOLVE_HOST, FORBIDDEN_TARGET, TOO_MANY_REDIRECTS,
                                SITE_ANSWERED, DOWNLOAD_FAILED, IMAGE_TOO_LARGE, NOT_AN_IMAGE}}});
}

}  // namespace velmora::library
