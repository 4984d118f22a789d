// The periodic update check of the server: once 1.5 s after start, then
// every interval after the end of the previous check, and at once (forced)
// when woken. A check that finds an update broadcasts an "update" event;
// each newly seen version is announced once in the activity feed.
#pragma once

#include "core/json.hpp"
#include "net/async_sync.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::updater {

struct UpdateLoopDeps {
    // UpdateManager::check with the given force, on the server's HTTP client.
    std::function<boost::asio::awaitable<JsonObject>(bool force)> check;
    // An activity entry (kind, message).
    std::function<void(std::string_view, std::string_view)> record_event;
    // Queues an event for every page; never waits.
    std::function<void(Json)> broadcast;
    // Set to ask for an immediate, forced check; must exist.
    std::shared_ptr<net::AsyncEvent> wake;
};

// Seconds between two checks from the text of VELMORA_UPDATE_CHECK_SEC:
// 21600 when empty or not a whole number, else clamped into 5..604800.
std::chrono::seconds update_check_interval(std::string_view env_text);

// One check of the loop; `last_notified_ver` is the version last announced.
boost::asio::awaitable<void> _run_check(const UpdateLoopDeps& deps, bool force,
                                        std::optional<std::string>& last_notified_ver);

// Runs until cancelled; the interval is read from the environment at its
// start. Any error other than the cancellation ends it quietly.
boost::asio::awaitable<void> _update_check_loop(UpdateLoopDeps deps);

// Sets the wake event when there is one.
void _wake_update_loop(const std::shared_ptr<net::AsyncEvent>& wake);

}  // namespace velmora::updater
