/*
 * Binds the shared store's HTTP routes to their handlers and holds helpers for answers and events.
 * register_shared_routes puts the store and the broadcast function into one context, which the
 * registered routes share. A request then reaches its handler together with that context, and
 * announce() brings an event back to the loop for broadcasting.
 */
#include "shared/routes.hpp"

#include "shared/route_context.hpp"

#include <boost/asio/post.hpp>

namespace velmora::shared {
namespace detail {

// Posts instead of calling broadcast directly, so broadcast runs on `loop` whichever thread
// announces. The posted handler owns the event and a copy of ctx, so both last until it has run,
// even if the request has ended by then.
void announce(const Ctx& ctx, const asio::any_io_executor& loop, Json event) {
    asio::post(loop, [ctx, event = std::move(event)] { ctx->broadcast(event); });
}

Json doc_event(std::string_view mode, std::int64_t rev, std::string_view origin) {
    JsonObject ev;
    ev["type"] = "shared-doc";
    ev["mode"] = mode;
    ev["rev"] = rev;
    ev["origin"] = origin;
    return ev;
}

// Lists the keys in the order the exception holds them, so that the client can tell which tiles
// the refused write lacked.
net::Response missing_tiles_answer(const MissingTilesError& e) {
    JsonObject body;
    body["detail"] = "missing_tiles";
    JsonArray keys;
    for (const auto& k : e.keys) keys.emplace_back(k);
    body["missing"] = std::move(keys);
    return net::Response::json(body, 409);
}

}  // namespace detail

void register_shared_routes(net::Router& router, SharedRoutesDeps deps) {
    using Fn = asio::awaitable<net::Response> (*)(net::Request&, detail::Ctx);
    // Held by shared pointer because the route lambdas outlive this function; each keeps its own
    // copy of the pointer.
    auto ctx =
        std::make_shared<detail::RouteContext>(detail::RouteContext{deps.shared, std::move(deps.broadcast)});
    // Captures by reference, which is fine only because `add` is used within this call; the lambda
    // stored in the router captures ctx and fn by value.
    const auto add = [&](const char* method, const char* path, const char* name, Fn fn,
                         std::size_t max_body = net::DEFAULT_MAX_BODY) {
        net::RouteOptions options;
        options.name = name;
        options.max_body = max_body;
        router.add(
            method, path, [ctx, fn](net::Request& req) { return fn(req, ctx); }, std::move(options));
    };
    add("GET", "/api/shared/doc/{mode}", "shared_doc", detail::shared_doc);
    add("PUT", "/api/shared/doc/{mode}", "shared_put_doc", detail::shared_put_doc);
    add("POST", "/api/shared/missing", "shared_missing", detail::shared_missing);
    // One byte over the limit is still read, so that the route itself can
    // refuse it as "Bad tile"; anything longer is cut off while reading.
    add("PUT", "/api/shared/tile/{key}", "shared_put_tile", detail::shared_put_tile, TILE_MAX + 1);
    add("POST", "/api/shared/tiles", "shared_tiles", detail::shared_tiles);
    add("GET", "/api/shared/tile/{key}", "shared_tile", detail::shared_tile);
    add("GET", "/api/shared/backups/{doc}", "shared_backups", detail::shared_backups);
    add("POST", "/api/shared/backups/{doc}/now", "shared_backup_now", detail::shared_backup_now);
    add("POST", "/api/shared/backups/{doc}/{name}/restore", "shared_restore", detail::shared_restore);
    add("GET", "/api/shared/state", "shared_state", detail::shared_state);
    add("PUT", "/api/shared/state", "shared_put_state", detail::shared_put_state);
}

}  // namespace velmora::shared
