// Handlers of the document, backup and settings-record routes.
#include "core/py.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/validate.hpp"
#include "shared/record.hpp"
#include "shared/routes/events.hpp"
#include "shared/routes/meta_schema.hpp"
#include "shared/routes/refusals.hpp"
#include "shared/routes/route_fields.hpp"
#include "shared/routes/routes_internal.hpp"

#include <boost/asio/this_coro.hpp>

#include <system_error>

namespace velmora::shared::detail {
namespace {

// 409 {"detail": "stale_rev", "code": "stale_rev", "params": {}, "rev",
// "meta", "extra"} of the stored record.
net::Response stale_answer(const StaleRevisionError& e) {
    // A member the stored record lacks is sent as null, so the answer has the same six members
    // whatever the record holds.
    JsonObject body;
    body["detail"] = "stale_rev";
    body["code"] = "stale_rev";
    body["params"] = JsonObject{};
    body["rev"] = member(e.current, "rev");
    body["meta"] = member(e.current, "meta");
    body["extra"] = member(e.current, "extra");
    return net::Response::json(body, 409);
}

JsonObject rev_answer(std::int64_t rev) {
    JsonObject out;
    out["rev"] = rev;
    return out;
}

}  // namespace

// Two refusals are kept apart: a mode the store rejects gives BAD_MODE, a valid one with nothing
// stored gives NO_SHARED_DOCUMENT.
RouteResult shared_doc(net::Request& req, const SharedRoutesDeps& d) {
    const std::string& mode = req.path_param("mode");
    std::optional<Json> rec;
    try {
        // The lambda may capture by reference, here and in the handlers below, because the
        // coroutine waits for it and its frame keeps the locals alive meanwhile.
        rec = co_await net::run_blocking([&] { return d.shared.doc(mode); });
    } catch (const InvalidArgument&) {
        throw net::HttpError(BAD_MODE);
    }
    if (!rec) throw net::HttpError(NO_SHARED_DOCUMENT);
    co_return net::Response::json(*rec);
}

// Checks the body first, then saves on a worker thread. The outcome is the new revision, a 409 for
// a stale base revision or missing tiles, or an HTTP error.
RouteResult shared_put_doc(net::Request& req, const SharedRoutesDeps& d) {
    const std::string& mode = req.path_param("mode");
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    const std::string origin = origin_of(member(body, "origin"), "");
    // A reference into `body`, as is `extra`; the worker reads both, so `body` must stay unchanged
    // until the save is over.
    const Json& meta = member(body, "meta");
    // Comes before meta_issues, so that an absent or null meta is answered with META_REQUIRED and
    // not with a list of schema issues.
    if (!meta.is_object()) throw net::HttpError(META_REQUIRED);
    // Shape errors, including those of the tile key walk, are reported here, before any work is
    // handed to the store.
    if (auto issues = meta_issues(meta); !issues.empty())
        throw net::RequestValidationError(std::move(issues));
    const std::optional<std::int64_t> base_rev = base_rev_of(member(body, "base_rev"));
    const Json& extra = member(body, "extra");

    // Taken while still on the request's executor: the save callback is passed to the worker and
    // needs this to post the event back.
    const auto loop = co_await asio::this_coro::executor;
    // Filled inside the handlers, while the exception and the record or keys it carries are still
    // alive, and returned after the try block.
    std::optional<net::Response> refusal;
    std::int64_t rev = 0;
    try {
        rev = co_await net::run_blocking([&] {
            // The callback receives the new revision and only posts the event, so the store does
            // not wait for the broadcast. The event holds its own copies of mode and origin.
            return d.shared.put_doc(
                mode, meta.get_object(), extra, origin, base_rev, TileCheck::required,
                [&](std::int64_t r) { announce(d, loop, shared_doc_event(mode, r, origin)); });
        });
    } catch (const StaleRevisionError& e) {
        refusal = stale_answer(e);
    } catch (const MissingTilesError& e) {
        refusal = missing_tiles_answer(e);
    } catch (const InvalidArgument&) {
        throw net::HttpError(BAD_MODE);
    }
    if (refusal) co_return std::move(*refusal);
    co_return net::Response::json(rev_answer(rev));
}

RouteResult shared_backups(net::Request& req, const SharedRoutesDeps& d) {
    const std::string& doc = req.path_param("doc");
    JsonArray list;
    try {
        list = co_await net::run_blocking([&] { return d.shared.backups_of(doc); });
    } catch (const InvalidArgument&) {
        throw net::HttpError(BAD_DOCUMENT);
    }
    JsonObject out;
    out["backups"] = std::move(list);
    co_return net::Response::json(out);
}

// A false result is not a failure of the store but the sign that no backup was made, and becomes
// NOTHING_SAVED.
RouteResult shared_backup_now(net::Request& req, const SharedRoutesDeps& d) {
    const std::string& doc = req.path_param("doc");
    bool saved = false;
    try {
        saved = co_await net::run_blocking([&] { return d.shared.backup_now(doc); });
    } catch (const InvalidArgument&) {
        throw net::HttpError(BAD_DOCUMENT);
    }
    if (!saved) throw net::HttpError(NOTHING_SAVED);
    JsonObject out;
    out["ok"] = true;
    co_return net::Response::json(out);
}

// Works like a save whose content comes from a backup: it gives a new revision, announces the same
// "shared-doc" event and can be refused with the same missing tiles answer.
RouteResult shared_restore(net::Request& req, const SharedRoutesDeps& d) {
    const std::string& doc = req.path_param("doc");
    const std::string& name = req.path_param("name");
    net::Validator v(req);
    const std::optional<JsonObject> body = v.optional_json_object();
    v.check();
    // The body may be left out entirely. origin_of then gets null, with "restore" as its second
    // argument where the other writes pass an empty text.
    const std::string origin = origin_of(body ? member(*body, "origin") : Json(nullptr), "restore");

    const auto loop = co_await asio::this_coro::executor;
    std::optional<net::Response> refusal;
    std::int64_t rev = 0;
    try {
        rev = co_await net::run_blocking([&] {
            return d.shared.restore(doc, name, origin, [&](std::int64_t r) {
                announce(d, loop, shared_doc_event(doc, r, origin));
            });
        });
    } catch (const MissingTilesError& e) {
        refusal = missing_tiles_answer(e);
    } catch (const ValueError&) {
        // This and the three handlers below give one answer, so a refused value, unreadable JSON,
        // a system error and a missing field all look like a backup that does not exist.
        // Exceptions of other types pass on.
        throw net::HttpError(NO_SUCH_BACKUP);
    } catch (const JsonError&) {
        throw net::HttpError(NO_SUCH_BACKUP);
    } catch (const std::system_error&) {
        throw net::HttpError(NO_SUCH_BACKUP);
    } catch (const MissingFieldError&) {
        throw net::HttpError(NO_SUCH_BACKUP);
    }
    if (refusal) co_return std::move(*refusal);
    co_return net::Response::json(rev_answer(rev));
}

RouteResult shared_state(net::Request&, const SharedRoutesDeps& d) {
    // On a worker thread: the record is read under the store's lock, which a
    // save may hold for a while.
    std::optional<Json> rec = co_await net::run_blocking([&] { return d.shared.state(); });
    // No record and an empty one are answered alike, with revision 0 and a null state, so a client
    // gets an object to read even before the first write.
    if (rec && truthy(*rec)) co_return net::Response::json(*rec);
    JsonObject none;
    none["rev"] = 0;
    none["state"] = nullptr;
    co_return net::Response::json(none);
}

// Unlike a document save it takes no base revision from the body, and it turns no exception of the
// store into an answer of its own.
RouteResult shared_put_state(net::Request& req, const SharedRoutesDeps& d) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    const std::string origin = origin_of(member(body, "origin"), "");
    const Json& state = member(body, "state");
    // An empty object passes; an absent, null or list state does not.
    if (!state.is_object()) throw net::HttpError(STATE_REQUIRED);

    const auto loop = co_await asio::this_coro::executor;
    const std::int64_t rev = co_await net::run_blocking([&] {
        // The event carries a full copy of the state, since it may be broadcast after this handler
        // has ended and `body` is gone.
        return d.shared.put_state(state.get_object(), origin, [&](std::int64_t r) {
            announce(d, loop, shared_state_event(r, state.get_object(), origin));
        });
    });
    co_return net::Response::json(rev_answer(rev));
}

}  // namespace velmora::shared::detail
