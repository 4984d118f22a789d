// The event socket /api/ws that browser tabs keep open. Before accepting, it
// applies the request guard's Host and Origin rules to the handshake (the
// guard itself sees HTTP requests only) and refuses a client that is neither
// on this PC nor paired with close code 4401, unregistered and ungreeted.
// An admitted client is registered with the hub and greeted
// {"type": "hello", "status", "jobs", "ipadSync"}; it reports the project it
// has open with {"type": "client-project", "projectId"}. Connections from
// other devices (never this PC's own) make every client receive
// {"type": "ipad-sync", "online", "projects"} when they connect, change
// project and go away.
#pragma once

#include "app/guard.hpp"
#include "core/json.hpp"
#include "net/router.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::net {
class WebSocket;
}

namespace velmora::app {

class EventHub;

inline constexpr int CLOSE_NOT_PAIRED = 4401;

// What the route uses; the greeting's two records are made when a client
// connects.
struct WsEventsDeps {
    EventHub& hub;
    PairingCheck allowed;
    LanIpsFn lan_ips = [] { return pairing::lan_ips(); };
    std::function<Json()> status;  // the status record
    std::function<Json()> jobs;    // the public records of every job, newest first
};

// The handler of one connection; returns when the connection has ended.
boost::asio::awaitable<void> ws_events(std::shared_ptr<net::WebSocket> ws, const WsEventsDeps& deps);

void register_ws_route(net::Router& r, const WsEventsDeps& deps);

}  // namespace velmora::app
