/*
 * Runs the server side of a WebSocket connection as coroutines over the Beast stream in Impl.
 * accept() answers the handshake and has to succeed before sending or receiving. Sends and close()
 * take turns through the writer lock, while receive() reads without it. receive() and close()
 * record the end through mark_ended; after that sends throw, receive() returns nullopt and close()
 * does nothing.
 */
#include "net/websocket.hpp"

#include "net/server_log.hpp"
#include "net/ws_impl.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <stdexcept>

namespace velmora::net {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Handshake within 30 s; a connection silent for 60 s is pinged at half time
// and dropped when the ping stays unanswered.
websocket::stream_base::timeout ws_timeouts() {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(30);
    t.idle_timeout = std::chrono::seconds(60);
    t.keep_alive_pings = true;
    return t;
}

}  // namespace

std::string WebSocket::Impl::peer() const {
    return request.client_host().value_or("") + ":" + std::to_string(request.client_port());
}

// The first call wins, because receive() and close() can both see the same end. If the peer's 1001
// was recorded while close(1000) was waiting, 1001 stays and the end is logged once.
void WebSocket::Impl::mark_ended(std::optional<int> code) {
    if (ended) return;
    ended = true;
    if (!close_code) close_code = code;
    server_log(LogLevel::INFO, "connection closed");
}

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
WebSocket::~WebSocket() = default;

const Request& WebSocket::request() const {
    return impl_->request;
}
bool WebSocket::accepted() const {
    return impl_->accepted;
}
bool WebSocket::is_open() const {
    return impl_->accepted && !impl_->ended && impl_->ws.is_open();
}
std::optional<int> WebSocket::close_code() const {
    return impl_->close_code;
}

asio::awaitable<void> WebSocket::accept() {
    auto& im = *impl_;
    if (im.answered) throw std::logic_error("WebSocket handshake already answered");
    // Set before the first suspension, so a second accept() throws even while the handshake is
    // under way. It stays set if the handshake fails.
    im.answered = true;
    // Switches off the deadline of the underlying stream, which would otherwise compete with the
    // WebSocket time-outs set next.
    beast::get_lowest_layer(im.ws).expires_never();
    im.ws.set_option(ws_timeouts());
    im.ws.read_message_max(im.max_message);
    co_await im.ws.async_accept(im.handshake, asio::use_awaitable);
    im.accepted = true;
    server_log(LogLevel::INFO, im.peer() + " - \"WebSocket " + im.request.path() + "\" [accepted]");
    server_log(LogLevel::INFO, "connection open");
}

namespace {

// `data` is held by value in the coroutine frame because the write buffer only points to it. The
// WebSocket itself must outlive the send.
asio::awaitable<void> send_frame(WebSocket::Impl& im, std::string data, bool text) {
    if (!im.accepted) throw std::logic_error("WebSocket send before accept");
    auto guard = co_await im.writer.scoped_lock();
    // Checked after the lock is held, since the connection may have ended while this send waited
    // for its turn.
    if (im.ended) throw boost::system::system_error(websocket::error::closed);
    // The text or binary choice is a setting of the stream, so it is made under the lock together
    // with its write.
    im.ws.text(text);
    auto [ec, n] = co_await im.ws.async_write(asio::buffer(data), tuple_awaitable);
    if (ec) throw boost::system::system_error(ec);
}

}  // namespace

asio::awaitable<void> WebSocket::send_text(std::string text) {
    return send_frame(*impl_, std::move(text), true);
}

asio::awaitable<void> WebSocket::send_binary(std::string data) {
    return send_frame(*impl_, std::move(data), false);
}

// The JSON text is made during the call itself, so `value` need not live until the send is
// awaited.
asio::awaitable<void> WebSocket::send_json(const Json& value) {
    return send_frame(*impl_, dumps_compact(value), true);
}

asio::awaitable<std::optional<WsMessage>> WebSocket::receive() {
    auto& im = *impl_;
    if (!im.accepted) throw std::logic_error("WebSocket receive before accept");
    if (im.ended) co_return std::nullopt;
    // async_read appends to the buffer, so remains of an earlier read have to go first.
    im.read_buffer.consume(im.read_buffer.size());
    auto [ec, n] = co_await im.ws.async_read(im.read_buffer, tuple_awaitable);
    if (ec) {
        // 1006 stands unless the peer sent a close frame; a close frame without a code gives 1005.
        std::optional<int> code = 1006;
        if (ec == websocket::error::closed) {
            const auto c = im.ws.reason().code;
            code = c == websocket::close_code::none ? 1005 : static_cast<int>(c);
        }
        im.mark_ended(code);
        co_return std::nullopt;
    }
    WsMessage msg{!im.ws.got_text(), beast::buffers_to_string(im.read_buffer.data())};
    im.read_buffer.consume(im.read_buffer.size());
    co_return msg;
}

asio::awaitable<void> WebSocket::close(int code, std::string reason) {
    auto& im = *impl_;
    if (!im.answered) co_await accept();
    // The handshake was answered but has not succeeded, so there is no WebSocket to close.
    if (!im.accepted) co_return;
    auto guard = co_await im.writer.scoped_lock();
    // Another close() or a failed read may have ended the connection during the wait for the lock.
    if (im.ended || !im.ws.is_open()) co_return;
    websocket::close_reason why(static_cast<websocket::close_code>(code), reason);
    // A failed close still ends the connection.
    co_await im.ws.async_close(why, tuple_awaitable);
    im.mark_ended(code);
}

}  // namespace velmora::net
