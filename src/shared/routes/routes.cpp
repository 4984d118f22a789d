/*
 * Registers the /api/shared/ routes and builds two pieces for their handlers, the posted event and
 * the missing-tiles 409 body. Registration first makes the schemas and answers that several routes
 * use, then gives the router a path, a handler lambda and a description for each route. The
 * lambdas pass every handler the same held SharedRoutesDeps, which is the state they share. A
 * saving client calls in order: ask which tiles are missing, upload those, then put the document,
 * which is refused while a tile it names is not stored.
 */
#include "shared/routes/meta_schema.hpp"
#include "shared/routes/refusals.hpp"
#include "shared/routes/routes_internal.hpp"

#include <boost/asio/post.hpp>

#include <string_view>

namespace velmora::shared {
namespace {

// A text of the form `regex` describes, whole.
Json text_matching(std::string_view regex) {
    // JSON Schema searches for a pattern anywhere in a text, so matching the whole text rests on
    // the ^ and $ in the caller's regex; none are added here.
    return JsonObject{{"type", "string"}, {"pattern", regex}};
}

// Document names, tile keys and backup names, for the API description:
// shared/names.hpp checks the first two (and also refuses the tile names "."
// and "..", which the key's description says).
constexpr std::string_view DOC_NAME = "^(canvas(~[a-z0-9]{1,16})?|uv(~[a-z0-9]{1,16}){0,2})$";
// Repeats the group of DOC_NAME by hand, so a change to document names must be made in both.
// "uv~ab~c3:0_1" matches; "canvas~ab~c3:0_1" does not, because canvas takes at most one suffix.
constexpr std::string_view TILE_KEY =
    "^(canvas(~[a-z0-9]{1,16})?|uv(~[a-z0-9]{1,16}){0,2}):[A-Za-z0-9_.-]{1,80}$";
constexpr std::string_view BACKUP_NAME = "^[0-9]{10,16}$";

}  // namespace

namespace detail {

void announce(const SharedRoutesDeps& d, const asio::any_io_executor& loop, Json event) {
    // post() never runs the lambda inside this call, so broadcasting waits for the loop instead of
    // running under the worker's lock. The event is moved in because the caller may be finished by
    // then; `d` is only referenced and must outlive the posted work.
    asio::post(loop, [&d, event = std::move(event)] { d.broadcast(event); });
}

net::Response missing_tiles_answer(const MissingTilesError& e) {
    JsonObject body;
    body["detail"] = "missing_tiles";
    body["code"] = "missing_tiles";
    body["params"] = JsonObject{};
    JsonArray keys;
    // Keys keep the order of `e.keys`. Nothing sorts them here, so the ascending order the API
    // description promises has to come from whoever fills the error.
    for (const auto& k : e.keys) keys.emplace_back(k);
    body["missing"] = std::move(keys);
    return net::Response::json(body, 409);
}

}  // namespace detail

void register_shared_routes(net::Router& router, const SharedRoutesDeps& deps) {
    using namespace net::schema;
    // The lambdas below capture what hold() returns, not `deps`: they run after this function has
    // returned, when the caller's argument may be gone. The Shared inside is itself a reference,
    // so the store must outlive the routes.
    const auto& d = router.hold(deps);
    const net::Field mode{"mode", text_matching(DOC_NAME), true,
                          "a document name: canvas, canvas~<id>, uv, uv~<hash> or uv~<id>~<hash>"};
    // Same rule as `mode` under another name, since a field's name has to match the placeholder in
    // its route's path.
    const net::Field doc{"doc", mode.schema, true, mode.description};
    const net::Field key{"key", text_matching(TILE_KEY), true,
                         "a tile key: <document name>:<tile name>, the tile name neither . nor .."};
    const Json origin = described(str(), "who writes; echoed in the event that announces the write");
    const Json rev_answer = object({{"rev", integer(), true, "the new revision"}});
    // Plain strings without the TILE_KEY pattern, because the missing-tiles check leaves invalid
    // keys out instead of refusing the request.
    const Json tile_keys = array(str());
    // Describes the body missing_tiles_answer builds, member for member; change the two together.
    const Json missing_tiles = object({{"detail", one_of({"missing_tiles"}), true},
                                       {"code", one_of({"missing_tiles"}), true},
                                       {"params", map_of(str()), true},
                                       {"missing", array(text_matching(TILE_KEY)), true,
                                        "every tile key the record names that is not stored, ascending"}});
    const net::Answer missing_answer{
        .status = 409,
        .description = "missing_tiles: the record names tiles that are not stored",
        .schema = missing_tiles,
        .code = "missing_tiles"};
    const Json stale_rev = object({{"detail", one_of({"stale_rev"}), true},
                                   {"code", one_of({"stale_rev"}), true},
                                   {"params", map_of(str()), true},
                                   {"rev", nullable(integer()), true, "the stored record's revision"},
                                   {"meta", nullable(meta_schema()), true, "the stored record's meta"},
                                   {"extra", any(), true, "the stored record's extra"}});
    // A save can fail with 409 in two ways, so both bodies go under one answer as alternatives,
    // and a client tells them apart by `detail` or `code`. Sending base_rev 4 while revision 5 is
    // stored gives stale_rev, with the stored record's content to merge from.
    const net::Answer save_conflict{
        .status = 409,
        .description = "stale_rev: base_rev is not the stored revision; " + missing_answer.description,
        .schema = JsonObject{{"anyOf", JsonArray{stale_rev, missing_tiles}}},
        .code = "stale_rev"};
    const net::Answer bad_document = BAD_DOCUMENT;
    const Json document = object({{"rev", integer(), true},
                                  {"meta", meta_schema(), true},
                                  {"extra", any(), true},
                                  {"origin", str(), true},
                                  {"saved_at", number(), true, "seconds since the epoch"}});

    router.get("/api/shared/doc/{mode}", [&d](net::Request& req) { return detail::shared_doc(req, d); },
               {.name = "shared_doc",
                .summary = "One shared document's record",
                .doc = {.path = {mode}, .answer = document, .answers = {BAD_MODE, NO_SHARED_DOCUMENT}}});
    // Leaving base_rev out turns the conflict check off, so such a save replaces whatever revision
    // is stored.
    router.put(
        "/api/shared/doc/{mode}", [&d](net::Request& req) { return detail::shared_put_doc(req, d); },
        {.name = "shared_put_doc",
         .summary = "Save a shared document; every tile it names must be stored first",
         .doc = {.path = {mode},
                 .json = object({{"meta", meta_schema(), true},
                                 {"extra", with_default(any(), nullptr), false},
                                 {"origin", with_default(origin, ""), false},
                                 {"base_rev", nullable(integer()), false,
                                  "the revision the edit started from; absent or null: no revision check"}}),
                 .answer = rev_answer,
                 .answers = {META_REQUIRED, INVALID_BASE_REV, BAD_MODE, save_conflict}}});
    // The 20000 in the text repeats MISSING_KEYS_MAX and must follow it. Keys beyond it are not
    // reported at all: of 20050 asked, the last 50 stay unchecked, so absence from `missing` does
    // not prove they are stored.
    router.post(
        "/api/shared/missing", [&d](net::Request& req) { return detail::shared_missing(req, d); },
        {.name = "shared_missing",
         .summary = "Which of these tiles the server lacks",
         .doc = {
             .json = object({{"keys", with_default(tile_keys, JsonArray{}), false,
                              "tile keys; only the first 20000 are checked"}}),
             .answer = object(
                 {{"missing", array(text_matching(TILE_KEY)), true,
                   "the asked keys whose tile is not stored, in request order; invalid keys left out"}})}});
    // The two ends of the size range are kept in different places: max_body stops a body above
    // 2097152 bytes while it is read, and the handler answers BAD_TILE for an empty one.
    router.put("/api/shared/tile/{key}", [&d](net::Request& req) { return detail::shared_put_tile(req, d); },
               {.name = "shared_put_tile",
                .summary = "Store one tile: the request body is its bytes, 1 byte to 2 MiB",
                .max_body = TILE_MAX,
                .doc = {.path = {key},
                        .raw = "application/octet-stream",
                        .answer = ok_answer(),
                        .answers = {BAD_TILE, BAD_TILE_KEY}}});
    // The 512 repeats PACK_KEYS_MAX. A client wanting 600 tiles needs two requests, and must
    // compare the pack's keys with those it asked for to find the absent ones.
    router.post("/api/shared/tiles", [&d](net::Request& req) { return detail::shared_tiles(req, d); },
                {.name = "shared_tiles",
                 .summary = "Many stored tiles in one binary pack of key and data entries",
                 .doc = {.json = object({{"keys", with_default(tile_keys, JsonArray{}), false,
                                          "tile keys; only the first 512 are packed, absent ones left out"}}),
                         .answer_type = "application/octet-stream"}});
    // The handler lets clients cache these bytes for a year, which holds only because a stored key
    // never changes content.
    router.get("/api/shared/tile/{key}", [&d](net::Request& req) { return detail::shared_tile(req, d); },
               {.name = "shared_tile",
                .summary = "One stored tile's bytes",
                .doc = {.path = {key},
                        .answer_type = "application/octet-stream",
                        .answers = {BAD_TILE_KEY, NO_SUCH_TILE}}});
    router.get(
        "/api/shared/backups/{doc}", [&d](net::Request& req) { return detail::shared_backups(req, d); },
        {.name = "shared_backups",
         .summary = "A shared document's backups, newest first",
         .doc = {.path = {doc},
                 .answer = object(
                     {{"backups",
                       array(object({{"name", text_matching(BACKUP_NAME), true},
                                     {"saved_at", number(), true, "seconds since the epoch"},
                                     {"rev", nullable(integer()), true, "the record's revision as stored"},
                                     {"layers", array(any()), true,
                                      "each layer's name as stored; null for a layer without one"},
                                     {"missing", integer(), true, "tiles of it no longer stored"}})),
                       true}}),
                 .answers = {bad_document}}});
    // This path has one segment fewer than the restore path below, so "now" cannot be taken for a
    // backup name.
    router.post("/api/shared/backups/{doc}/now",
                [&d](net::Request& req) { return detail::shared_backup_now(req, d); },
                {.name = "shared_backup_now",
                 .summary = "Back a shared document up now",
                 .doc = {.path = {doc}, .answer = ok_answer(), .answers = {bad_document, NOTHING_SAVED}}});
    // The body may be left out, and then origin is "restore". No base_rev is accepted, so a
    // restore replaces the current record whatever its revision; with 9 stored, the result is
    // revision 10, not the backup's old number.
    router.post("/api/shared/backups/{doc}/{name}/restore",
                [&d](net::Request& req) { return detail::shared_restore(req, d); },
                {.name = "shared_restore",
                 .summary = "Save one backup of a shared document as its next revision",
                 .doc = {.path = {doc, {"name", text_matching(BACKUP_NAME), true, "the backup's name"}},
                         .json = object({{"origin", with_default(origin, "restore"), false}}),
                         .body_required = false,
                         .answer = rev_answer,
                         .answers = {NO_SUCH_BACKUP, missing_answer}}});
    // `origin` is optional here, unlike in the document answer, so clients must cope without it.
    router.get("/api/shared/state", [&d](net::Request& req) { return detail::shared_state(req, d); },
               {.name = "shared_state",
                .summary = "The shared settings record; revision 0 and a null state before the first write",
                .doc = {.answer = object({{"rev", integer(), true},
                                          {"state", nullable(map_of(any())), true},
                                          {"origin", str(), false}})}});
    // `state` must be an object, so the null that a first GET can return cannot be sent back.
    // There is no base_rev either: the last write wins.
    router.put("/api/shared/state", [&d](net::Request& req) { return detail::shared_put_state(req, d); },
               {.name = "shared_put_state",
                .summary = "Replace the shared settings record",
                .doc = {.json = object({{"state", map_of(any()), true, "the settings object"},
                                        {"origin", with_default(origin, ""), false}}),
                        .answer = rev_answer,
                        .answers = {STATE_REQUIRED}}});
}

}  // namespace velmora::shared
