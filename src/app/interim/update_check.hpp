// INTERIM periodic update check (replaced when the updater gains its network
// check): the loop's timing, wake-ups and announcements are in place, but
// each "check" only reads the status the updater already holds (its saved
// manifest), since the updater core cannot ask the update server yet.
#pragma once

#include "app/interim/broadcast.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string_view>

namespace velmora::updater {
class UpdateManager;
}
namespace velmora::app {

struct State;

// Seconds between two checks from the text of VELMORA_UPDATE_CHECK_SEC:
// 21600 when empty or not a whole number, else clamped into 5..604800.
std::chrono::seconds update_check_interval(std::string_view env_text);

// Runs until cancelled: a first check within 1.5 s, then one every interval,
// or a forced one at once when s._update_wake is set. A check that finds an
// update available broadcasts {"type": "update", "update": status} and, for
// a version not announced before in this run, records the activity line
// "Доступно обновление v<version>". Any other error ends the loop quietly.
boost::asio::awaitable<void> _update_check_loop(State& s, BroadcastFn broadcast);

// Sets s._update_wake when it exists, so that the loop checks at once.
void _wake_update_loop(State& s);

// Stops a running installer download and waits for it; the updater core
// downloads nothing yet, so there is nothing to stop.
boost::asio::awaitable<void> cancel_download(updater::UpdateManager& updater);

}  // namespace velmora::app
