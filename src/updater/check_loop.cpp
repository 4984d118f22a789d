/*
 * Runs the update check as one coroutine that waits on a wake event with a time limit, checks, and
 * repeats. After the unforced first check, a wait ended by the event leads to a forced check and
 * one that timed out to an ordinary one. The version last announced lives in the loop's frame and
 * is passed by reference to each check, so repeated finds are broadcast again but not recorded
 * again.
 */
#include "updater/check_loop.hpp"

#include "core/py.hpp"
#include "core/text.hpp"
#include "net/timing.hpp"
#include "platform/paths.hpp"
#include "updater/events.hpp"

#include <boost/system/system_error.hpp>

#include <algorithm>

namespace velmora::updater {
namespace {

constexpr std::chrono::seconds DEFAULT_INTERVAL{21600};
constexpr std::int64_t MIN_INTERVAL = 5;
constexpr std::int64_t MAX_INTERVAL = 604800;
constexpr auto FIRST_CHECK_DELAY = std::chrono::milliseconds(1500);

// Waits for the event at most `limit`; true (and the event cleared) when it was set.
boost::asio::awaitable<bool> woken_within(net::AsyncEvent& wake, net::Duration limit) {
    try {
        co_await net::with_timeout(wake.wait(), limit);
    } catch (const net::TimeoutError&) {
        co_return false;
    }
    // The event stays set until cleared; without this the next wait would return at once.
    wake.clear();
    co_return true;
}

}  // namespace

std::chrono::seconds update_check_interval(std::string_view env_text) {
    const std::string text = py_strip(env_text);
    if (text.empty()) return DEFAULT_INTERVAL;
    // One leading sign is skipped for the digit test: "-7" passes, while "+-7" leaves "-7" and
    // gives the default.
    const std::string_view digits = std::string_view(text).substr(text[0] == '-' || text[0] == '+' ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return DEFAULT_INTERVAL;
    std::int64_t v = 0;
    try {
        v = py_int(Json(text));
    } catch (const ValueError&) {
        // Beyond 64 bits: still a whole number, clamped like any other.
        v = text[0] == '-' ? MIN_INTERVAL : MAX_INTERVAL;
    }
    // Here "-7" and "2" both become 5, and "900000" becomes 604800.
    return std::chrono::seconds(std::clamp<std::int64_t>(v, MIN_INTERVAL, MAX_INTERVAL));
}

boost::asio::awaitable<void> _run_check(const UpdateLoopDeps& deps, bool force,
                                        std::optional<std::string>& last_notified_ver) {
    JsonObject st = co_await deps.check(force);
    const Json* available = st.if_contains("available");
    if (!available || !truthy(*available)) co_return;
    const Json* v = st.if_contains("version");
    const std::string ver = v && truthy(*v) ? py_str(*v) : "";
    // Only the last version is compared, so finding A, then B, then A again records three entries.
    if (!ver.empty() && ver != last_notified_ver) {
        last_notified_ver = ver;
        deps.record_event("update", "Доступно обновление v" + ver);
    }
    // `available` and `v` point into `st`, which is moved from here; they must not be used after
    // this line.
    deps.broadcast(update_event(std::move(st)));
}

boost::asio::awaitable<void> _update_check_loop(UpdateLoopDeps deps) {
    const auto interval = update_check_interval(platform::env_value("VELMORA_UPDATE_CHECK_SEC").value_or(""));
    net::AsyncEvent& wake = *deps.wake;
    std::optional<std::string> last_notified_ver;
    try {
        co_await woken_within(wake, FIRST_CHECK_DELAY);
        co_await _run_check(deps, false, last_notified_ver);
        for (;;) {
            const bool woken = co_await woken_within(wake, interval);
            co_await _run_check(deps, woken, last_notified_ver);
        }
    } catch (const boost::system::system_error& e) {
        // Cancellation has to reach whoever cancelled the loop; other system errors end it
        // normally, like the handler below.
        if (e.code() == boost::asio::error::operation_aborted) throw;
    } catch (const std::exception&) {
        // An unexpected failure ends the loop without a word; the routes still work.
    }
}

void _wake_update_loop(const std::shared_ptr<net::AsyncEvent>& wake) {
    if (wake) wake->set();
}

}  // namespace velmora::updater
