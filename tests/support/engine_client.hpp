// The engine client as test fixtures run it against the stand-in engine.
#pragma once

#include "comfy/client/client.hpp"
#include "net/tasks.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace velmora::testing {

// Short reconnect delays, so tests that stop or lose the engine do not wait
// long.
inline comfy::ComfyClientOptions quick_reconnect() {
    comfy::ComfyClientOptions o;
    o.backoff_initial = std::chrono::milliseconds(50);
    o.backoff_max = std::chrono::milliseconds(100);
    return o;
}

// On the client's loop: starts `client` and returns once it is online.
inline boost::asio::awaitable<void> start_online(comfy::ComfyClient& client) {
    client.start();
    while (!client.online()) co_await net::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace velmora::testing
