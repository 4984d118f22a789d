// The socket task "comfy-ws": connect, announce preview metadata, read the
// engine's messages with a heartbeat, reconnect with a bounded back-off; the
// online state and the fan-out to listeners.
#include "comfy/client/client.hpp"

#include "core/errors.hpp"

#include "comfy/client/waiter.hpp"
#include "core/log.hpp"
#include "net/ws_client.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>

namespace velmora::comfy {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Sent before anything else: the engine then sends previews with metadata.
constexpr std::string_view FEATURE_FLAGS =
    R"({"type": "feature_flags", "data": {"supports_preview_metadata": true}})";
// How long a closing handshake may take before the socket is simply dropped.
constexpr auto CLOSE_WAIT = std::chrono::seconds(1);

const Logger& log() {
    static const Logger logger = get_logger("velmora.comfy.client");
    return logger;
}

}  // namespace

// What WsClient::read() gives.
using WsReadMessage = decltype(std::declval<net::WsClient&>().read())::value_type;

// Silence is measured only while a read waits: the WebSocket layer sees
// pongs only then, and a listener that takes its time must not count as a
// dead engine.
struct ComfyClient::Heartbeat {
    bool reading = false;
    SteadyClock::time_point last = SteadyClock::now();
};

asio::awaitable<void> ComfyClient::_ws_loop() {
    net::Duration delay = options_.backoff_initial;
    for (;;) {
        std::exception_ptr failure;
        try {
            co_await _ws_connection(delay);
        } catch (...) {
            failure = std::current_exception();
        }
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
            // Report the engine offline on the way out, then end as cancelled.
            co_await asio::this_coro::reset_cancellation_state();
            co_await _set_online(false);
            throw boost::system::system_error(asio::error::operation_aborted);
        }
        if (failure) log().debug("ComfyUI websocket unavailable: " + describe_error(failure));
        co_await _set_online(false);
        co_await net::sleep_for(delay);
        const auto grown = std::chrono::duration_cast<net::Duration>(delay * options_.backoff_factor);
        delay = std::min(grown, options_.backoff_max);
    }
}

// One connection, from the attempt to its end. Returns when the engine
// closed the socket, the socket failed or the heartbeat found it dead;
// throws when connecting failed or a message could not be handled.
asio::awaitable<void> ComfyClient::_ws_connection(net::Duration& delay) {
    if (!_session) throw std::logic_error("ComfyClient.start() has not been called");
    Heartbeat hb;
    net::WsClient ws(loop_);
    ws.on_frame([&hb](net::WsFrame) { hb.last = SteadyClock::now(); });
    co_await ws.connect(ws_url(), _engine_headers(),
                        std::chrono::duration_cast<std::chrono::milliseconds>(options_.connect_timeout));
    co_await ws.send_text(std::string(FEATURE_FLAGS));
    co_await _set_online(true);
    delay = options_.backoff_initial;

    std::vector<asio::awaitable<void>> watch;
    watch.push_back(_ws_read(ws, hb));
    watch.push_back(_ws_heartbeat(ws, hb));
    std::exception_ptr error;
    try {
        co_await net::wait_any(std::move(watch));
    } catch (...) {
        error = std::current_exception();
    }
    // A cancelled task leaves at once; the socket is dropped with `ws`.
    const bool stopping =
        (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
    if (!stopping && ws.is_open()) {
        try {
            co_await net::with_timeout(ws.close(), CLOSE_WAIT);
        } catch (...) {
        }
    }
    if (error) std::rethrow_exception(error);
}

asio::awaitable<void> ComfyClient::_ws_read(net::WsClient& ws, Heartbeat& hb) {
    for (;;) {
        hb.reading = true;
        hb.last = SteadyClock::now();
        WsReadMessage message;
        try {
            message = co_await ws.read();
        } catch (const net::WsClientError& e) {
            hb.reading = false;
            if (e.kind() == net::WsClientError::Kind::cancelled) throw;
            co_return;  // closed by the engine or broken: offline, no log line
        }
        hb.reading = false;
        if (message.binary)
            co_await _on_binary(std::move(message.data));
        else
            co_await _on_text(std::move(message.data));
    }
}

// Returns once a ping has gone unanswered.
asio::awaitable<void> ComfyClient::_ws_heartbeat(net::WsClient& ws, Heartbeat& hb) {
    for (;;) {
        const auto now = SteadyClock::now();
        const auto due = hb.last + options_.heartbeat;
        if (!hb.reading || now < due) {
            const net::Duration pause = hb.reading ? net::Duration(due - now) : options_.heartbeat;
            co_await net::sleep_for(pause);
            continue;
        }
        const auto sent = SteadyClock::now();
        try {
            co_await ws.ping();
        } catch (const net::WsClientError& e) {
            if (e.kind() == net::WsClientError::Kind::cancelled) throw;
            co_return;
        }
        co_await net::sleep_for(options_.pong_timeout);
        if (hb.last < sent) co_return;
    }
}

asio::awaitable<void> ComfyClient::_set_online(bool online) {
    if (!online) {
        ++socket_losses_;
        std::vector<std::string> ids;
        ids.reserve(_waiters.size());
        for (const auto& [id, waiter] : _waiters) ids.push_back(id);
        for (const auto& id : ids) {
            const auto node = _waiters.extract(id);
            if (node && !node.mapped()->done())
                node.mapped()->fail(std::make_exception_ptr(ComfyError("ComfyUI disconnected")));
        }
    }
    if (online == online_) co_return;
    online_ = online;
    if (online) {
        std::exception_ptr failure;
        try {
            Json stats = co_await get_json("/system_stats");
            _set_system(stats.is_object() ? std::move(stats) : Json(JsonObject{}));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
                std::rethrow_exception(failure);
            _set_system(JsonObject{});
        }
        _set_object_info(nullptr);
        _folder_paths.reset();
    }
    log().info(std::string("ComfyUI ") + (online ? "connected" : "offline") + " (" + _base_url + ")");
    JsonObject fields;
    fields["online"] = online;
    const Json data(std::move(fields));
    co_await _emit(std::string("connection"), data);
}

asio::awaitable<void> ComfyClient::_emit(std::optional<std::string> event, const Json& data) {
    // A snapshot, so listeners added or removed meanwhile do not disturb the
    // walk; a listener removed before its turn is skipped.
    const auto listeners = _listeners;
    for (const auto& [id, fn] : listeners) {
        const bool registered = std::any_of(_listeners.begin(), _listeners.end(),
                                            [id = id](const auto& entry) { return entry.first == id; });
        if (!registered) continue;
        std::exception_ptr failure;
        try {
            co_await (*fn)(event, data);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) continue;
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
            std::rethrow_exception(failure);
        log().error("Listener failed on " + event.value_or("None") + "\n" + describe_error(failure));
    }
}

}  // namespace velmora::comfy
