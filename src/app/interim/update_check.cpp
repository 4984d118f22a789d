/*
 * Runs the update check as one coroutine that waits for a timer or a wake-up, reads the updater's
 * status, announces an available update and starts over. The interval is read from the environment
 * once, when the loop starts, so a later change has no effect on a running loop. The version last
 * announced lives in the loop itself and is forgotten when the loop ends.
 */
#include "app/interim/update_check.hpp"

#include "app/state.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "launcher/telemetry.hpp"
#include "net/tasks.hpp"
#include "platform/paths.hpp"
#include "updater/update_manager.hpp"

#include <algorithm>
#include <optional>

namespace velmora::app {
namespace {

constexpr std::chrono::seconds DEFAULT_INTERVAL{21600};
constexpr std::int64_t MAX_INTERVAL = 604800;

// Waits for the event at most `limit`, and clears it when it was set.
asio::awaitable<void> woken_within(net::AsyncEvent& wake, net::Duration limit) {
    // A timeout is the normal end of a wait and leaves the event alone. Any other exception,
    // cancellation included, goes on to the loop.
    try {
        co_await net::with_timeout(wake.wait(), limit);
    } catch (const net::TimeoutError&) {
        co_return;
    }
    wake.clear();
}

// One check; without the network check, a forced one learns nothing more.
asio::awaitable<void> run_check(State& s, const BroadcastFn& broadcast,
                                std::optional<std::string>& last_notified) {
    JsonObject st = s.updater->status();
    const Json* available = st.if_contains("available");
    if (!available || !truthy(*available)) co_return;
    const Json* v = st.if_contains("version");
    const std::string ver = v && !v->is_null() ? py_str(*v) : "";
    // This gates the activity line only. Two checks that both find version 1.2 give one line but
    // two broadcasts.
    if (!ver.empty() && ver != last_notified) {
        last_notified = ver;
        s.telemetry->record_event("update", "Доступно обновление v" + ver);
    }
    // The pointers taken above lead into st, so nothing may read them after this move.
    broadcast(JsonObject{{"type", "update"}, {"update", std::move(st)}});
}

}  // namespace

std::chrono::seconds update_check_interval(std::string_view env_text) {
    const std::string text = py_strip(env_text);
    if (text.empty()) return DEFAULT_INTERVAL;
    std::int64_t v = 0;
    // For example, "90" gives 90, "2" is raised to 5 and "abc" gives 21600.
    try {
        v = py_int(Json(text));
    } catch (const std::exception&) {
        // A whole number beyond 64 bits still clamps; anything else is the default.
        const std::string_view digits =
            std::string_view(text).substr(text[0] == '-' || text[0] == '+' ? 1 : 0);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return DEFAULT_INTERVAL;
        v = text[0] == '-' ? 0 : MAX_INTERVAL;
    }
    return std::chrono::seconds(std::clamp<std::int64_t>(v, 5, MAX_INTERVAL));
}

asio::awaitable<void> _update_check_loop(State& s, BroadcastFn broadcast) {
    const auto interval = update_check_interval(platform::env_value("VELMORA_UPDATE_CHECK_SEC").value_or(""));
    // The loop's own reference keeps the event alive if the State's pointer is reset during a
    // wait.
    const std::shared_ptr<net::AsyncEvent> wake = s._update_wake;
    std::optional<std::string> last_notified;
    try {
        co_await woken_within(*wake, std::chrono::milliseconds(1500));
        co_await run_check(s, broadcast, last_notified);
        for (;;) {
            co_await woken_within(*wake, interval);
            co_await run_check(s, broadcast, last_notified);
        }
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;
    } catch (const std::exception&) {
        // A failed check ends the loop without a word; the routes still work.
    }
}

void _wake_update_loop(State& s) {
    if (s._update_wake) s._update_wake->set();
}

asio::awaitable<void> cancel_download(updater::UpdateManager&) {
    co_return;
}

}  // namespace velmora::app
