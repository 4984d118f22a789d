#include "app/ws_route.hpp"

#include "app/channel_messages.hpp"
#include "app/events.hpp"
#include "net/tasks.hpp"
#include "net/websocket.hpp"
#include "pairing/pairing.hpp"

#include <optional>

namespace velmora::app {
namespace {

// How long a refusal waits for the client to answer its close frame.
constexpr std::chrono::seconds REFUSAL_CLOSE_TIMEOUT{1};

// The reading half of the route: client-project reports until the peer goes.
asio::awaitable<void> read_frames(std::shared_ptr<net::WebSocket> ws, EventHub& hub, bool remote) {
    for (;;) {
        const auto msg = co_await ws->receive();
        if (!msg) break;
        // Binary frames are ignored like any other frame it does not know.
        if (msg->binary || msg->data.empty() || msg->data.front() != '{') continue;
        Json value;
        try {
            value = parse(msg->data);
        } catch (const JsonError&) {
            continue;
        }
        const JsonObject* obj = value.if_object();
        if (!obj) continue;
        const Json* type = obj->if_contains("type");
        if (!type || !type->is_string() || type->get_string() != CLIENT_PROJECT_MESSAGE.type) continue;
        const Json* project = obj->if_contains("projectId");
        const bool changed = hub.set_client_project(ws, project ? *project : Json(nullptr));
        if (remote && changed) hub.broadcast(ipad_sync_event(hub));
    }
}

}  // namespace

asio::awaitable<void> ws_events(std::shared_ptr<net::WebSocket> ws, const WsEventsDeps& deps) {
    const net::Request& req = ws->request();
    const auto host_header = req.header("host");
    const auto origin = req.header("origin");
    const auto host_opt = host_header ? std::optional<std::string_view>(*host_header) : std::nullopt;
    const auto lan_ips = co_await lan_ips_for(host_opt, deps.lan_ips);
    const GuardDecision d = host_origin_decision(
        host_opt, origin ? std::optional<std::string_view>(*origin) : std::nullopt, true, lan_ips);
    if (d != GuardDecision::allow) throw_refusal(d);

    const auto& peer = req.client_host();
    const std::optional<std::string_view> host = peer ? std::optional<std::string_view>(*peer) : std::nullopt;
    const auto cookie = req.cookie(pairing::COOKIE);
    if (!deps.allowed(host, cookie ? std::optional<std::string_view>(*cookie) : std::nullopt)) {
        try {
            co_await net::with_timeout(ws->close(CLOSE_NOT_PAIRED), REFUSAL_CLOSE_TIMEOUT);
        } catch (...) {
            // The client got its refusal or is gone; either way it ends here.
        }
        co_return;
    }
    const bool remote = !pairing::is_local(host);

    EventHub& hub = deps.hub;
    co_await hub.connect(ws, remote);
    std::exception_ptr failure;
    try {
        // Registration, greeting and the first tablet-sync event follow one
        // another without suspending, so the greeting is the client's first
        // message and its "ipadSync" already counts it.
        Json greeting = hello_event(deps.status(), deps.jobs(), hub.ipad_sync_state());
        co_await hub.send(ws, std::move(greeting));
        if (remote) hub.broadcast(ipad_sync_event(hub));
        // Reading ends when the peer goes, or when the hub's writer gives up
        // on the connection (a stalled client whose socket may stay open).
        std::vector<asio::awaitable<void>> ends;
        ends.push_back(read_frames(ws, hub, remote));
        ends.push_back(hub.wait_writer_gone(ws));
        co_await net::wait_any(std::move(ends));
    } catch (...) {
        failure = std::current_exception();
    }
    hub.disconnect(ws);
    if (remote) hub.broadcast(ipad_sync_event(hub));
    if (failure) std::rethrow_exception(failure);
}

void register_ws_route(net::Router& r, const WsEventsDeps& deps) {
    const auto& d = r.hold(deps);
    r.websocket("/api/ws", [&d](std::shared_ptr<net::WebSocket> ws) { return ws_events(std::move(ws), d); },
                {.name = "ws_events",
                 .summary = "The event socket: a greeting with status and jobs, then live events"});
}

}  // namespace velmora::app
