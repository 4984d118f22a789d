// The update routes under /api/launcher/updates: the status, a check, the
// installer download and its cancellation, the update channel and the
// hand-over to the installer. Every route serves only clients on this PC.
#pragma once

#include "core/json.hpp"
#include "net/broadcast.hpp"
#include "net/router.hpp"
#include "updater/updater_slot.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace velmora::net {
class HttpClient;
}

namespace velmora::updater {

struct UpdateRoutesDeps {
    // The server's one manager; every route but the status makes it when missing.
    UpdaterSlot& updater;
    net::HttpClient& http;
    net::BroadcastFn broadcast;
    // An activity entry (kind, message).
    std::function<void(std::string_view, std::string_view)> record_event;
    // Stores the update channel in the running settings and settings.json.
    std::function<boost::asio::awaitable<void>(const std::string&)> set_update_channel;
    std::function<void()> wake_update_loop;
    std::function<JsonObject()> launcher_state;
    // Its schema, for the channel route's description.
    Json launcher_state_schema;
    // Stops the engine manager, then the engine client.
    std::function<boost::asio::awaitable<void>()> stop_comfy;
    // Ends the server shortly after the answer has gone out.
    std::function<void()> request_app_shutdown;
};

// Adds GET /api/launcher/updates and POST .../check, .../download,
// .../cancel, .../channel, .../apply in that order.
void register_update_routes(net::Router& router, const UpdateRoutesDeps& deps);

// The seconds to wait between the freeze event and the engine's stop: a
// number, a boolean or a numeric text, kept within 0 to 5; 0.8 otherwise.
double freeze_wait_of(const JsonObject& payload);

}  // namespace velmora::updater
