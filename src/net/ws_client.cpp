// WsClient on Beast's websocket stream. The address is taken apart with
// Boost.URL; messages that name an address leave out its query.
#include "net/ws_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include "net/headers.hpp"
#include "net/http_client.hpp"

namespace velmora::net {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Kind = WsClientError::Kind;

// State shared by the client's coroutines. It lives on the heap at a fixed address, which lets the
// control callback keep a reference to it. `buffer` is emptied around each read, and `where` is
// set by connect() for the messages of later errors.
struct WsClient::Impl {
    explicit Impl(asio::any_io_executor loop) : ws(std::move(loop)) {}

    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::function<void(WsFrame)> on_frame;
    std::string where;  // "ws://host:port/path", for messages

    // The error a failed operation raises.
    WsClientError error(const boost::system::error_code& ec, std::string_view doing) const {
        // The peer's code is read from the stream's close reason; 1005 stands for a close frame
        // that carried none.
        if (ec == websocket::error::closed) {
            const int code = ws.reason().code == websocket::close_code::none ? 1005 : int(ws.reason().code);
            return WsClientError(
                Kind::closed,
                "WebSocket closed by the peer with code " + std::to_string(code) + " (" + where + ")", code);
        }
        // Cancellation has its own kind, so a caller can tell its own stop from a broken
        // connection.
        if (ec == asio::error::operation_aborted)
            return WsClientError(Kind::cancelled,
                                 "WebSocket " + std::string(doing) + " cancelled (" + where + ")");
        return WsClientError(
            Kind::other, "WebSocket " + std::string(doing) + " failed: " + ec.message() + " (" + where + ")");
    }
};

namespace {

struct Target {
    std::string host, port, host_header, path_and_query, where;
};

Target parse_target(const std::string& url) {
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) throw WsClientError(Kind::other, "Invalid WebSocket address");
    const std::string scheme(parsed->scheme());
    // Tested before the general scheme check so that wss gets its own message.
    if (iequals(scheme, "wss")) throw WsClientError(Kind::other, "wss:// addresses are not supported");
    if (!iequals(scheme, "ws") || parsed->host_address().empty())
        throw WsClientError(Kind::other, "A WebSocket address starts with ws:// and names a host");
    Target t;
    // An IPv6 address comes without its brackets here, as the resolver needs it, while host_header
    // keeps them.
    t.host = parsed->host_address();
    t.port = parsed->has_port() ? std::string(parsed->port()) : "80";
    t.host_header = std::string(parsed->encoded_host_and_port());
    // A request needs a target, so an address that ends after the host asks for "/".
    t.path_and_query = parsed->encoded_target().empty() ? "/" : std::string(parsed->encoded_target());
    t.where = "ws://" + std::string(parsed->encoded_host_and_port()) + std::string(parsed->encoded_path());
    return t;
}

WsFrame frame_of(websocket::frame_type kind) {
    switch (kind) {
        case websocket::frame_type::ping:
            return WsFrame::ping;
        case websocket::frame_type::pong:
            return WsFrame::pong;
        case websocket::frame_type::close:
            break;
    }
    // Close leaves the switch by `break` and ends here, which gives the function a result on every
    // path.
    return WsFrame::close;
}

}  // namespace

WsClient::WsClient(asio::any_io_executor loop) : impl_(std::make_unique<Impl>(std::move(loop))) {}

WsClient::~WsClient() = default;

// The callback is looked up at each frame, so it can be set or replaced after connect() too; an
// empty function turns the reports off.
void WsClient::on_frame(std::function<void(WsFrame)> callback) {
    impl_->on_frame = std::move(callback);
}

bool WsClient::is_open() const {
    return impl_->ws.is_open();
}

// Resolves, connects and shakes hands as one attempt raced against a timer. The arguments are
// taken by value because the coroutine still uses them after it has suspended.
asio::awaitable<void> WsClient::connect(std::string url,
                                        std::vector<std::pair<std::string, std::string>> headers,
                                        std::chrono::milliseconds timeout) {
    using namespace asio::experimental::awaitable_operators;
    // Has to run before `headers` is moved into the decorator below.
    for (const auto& [name, value] : headers) check_header_field(name, value);
    const Target target = parse_target(url);
    Impl& i = *impl_;
    i.where = target.where;

    // The stream stores the decorator and applies it to the upgrade request, so it owns the
    // headers. set() replaces a field of the same name: of two equal names the last one wins.
    i.ws.set_option(
        websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& req) {
            for (const auto& [name, value] : headers) req.set(name, value);
        }));
    // No frame-size limit and no idle limit: the caller's heartbeat decides.
    i.ws.read_message_max(0);
    // The handshake limit is off as well, because the timer below covers the whole attempt;
    // `false` turns off automatic pings.
    i.ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                    websocket::stream_base::none(), false});
    // Beast calls this from within its read operations, so a pong is noticed only while something
    // is reading.
    i.ws.control_callback([&i](websocket::frame_type kind, beast::string_view) {
        if (i.on_frame) i.on_frame(frame_of(kind));
    });

    // `attempt` writes these by reference. The combined wait below ends only after both sides have
    // ended, so they outlive it.
    websocket::response_type answer;
    boost::system::error_code ec;
    bool connected = false;
    const auto attempt = [&]() -> asio::awaitable<void> {
        tcp::resolver resolver(co_await asio::this_coro::executor);
        auto [resolve_ec, endpoints] =
            co_await resolver.async_resolve(target.host, target.port, asio::as_tuple(asio::use_awaitable));
        // Errors are stored and the coroutine returns normally. The || operator waits for the
        // first side to succeed, so after a throw here it would sit out the rest of the time
        // limit.
        if ((ec = resolve_ec)) co_return;
        auto [connect_ec, endpoint] = co_await beast::get_lowest_layer(i.ws).async_connect(
            endpoints, asio::as_tuple(asio::use_awaitable));
        if ((ec = connect_ec)) co_return;
        // Divides the failures: before this point they are reported as Kind::connect, after it as
        // Kind::handshake.
        connected = true;
        std::tie(ec) = co_await i.ws.async_handshake(answer, target.host_header, target.path_and_query,
                                                     asio::as_tuple(asio::use_awaitable));
    };
    asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
    // Index 0 means the attempt ended first, with or without an error; index 1 means the timer
    // did. The loser is cancelled.
    const auto outcome = co_await (attempt() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() == 1) {
        beast::get_lowest_layer(i.ws).close();
        const auto [timer_ec] = std::get<1>(outcome);
        // A timer that ran out has no error, so an aborted one that still came first means
        // connect() itself was cancelled.
        if (timer_ec == asio::error::operation_aborted)
            throw i.error(timer_ec, "connection");  // we were cancelled
        throw WsClientError(Kind::connect, "WebSocket connection timed out (" + i.where + ")");
    }
    if (!ec) co_return;
    beast::get_lowest_layer(i.ws).close();
    // The same cancellation, seen when the attempt ended before the timer.
    if (ec == asio::error::operation_aborted) throw i.error(ec, "connection");
    // The peer answered with plain HTTP instead of switching protocols, and `answer` holds its
    // status, for example 403.
    if (ec == websocket::error::upgrade_declined)
        throw WsClientError(Kind::handshake, "WebSocket upgrade refused with HTTP " +
                                                 std::to_string(answer.result_int()) + " (" + i.where + ")");
    throw WsClientError(connected ? Kind::handshake : Kind::connect,
                        "WebSocket connection failed: " + ec.message() + " (" + i.where + ")");
}

asio::awaitable<WsClientMessage> WsClient::read() {
    Impl& i = *impl_;
    // A read that failed midway can leave part of a message, and async_read would append to it.
    i.buffer.consume(i.buffer.size());
    auto [ec, size] = co_await i.ws.async_read(i.buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) throw i.error(ec, "read");
    WsClientMessage message{beast::buffers_to_string(i.buffer.data()), i.ws.got_binary()};
    i.buffer.consume(size);
    // Reported once the message is complete and copied out, just before read() returns it.
    if (i.on_frame) i.on_frame(WsFrame::message);
    co_return message;
}

// `text` stays in the coroutine frame until the write is done. Beast allows one write at a time
// and nothing here queues them, so await one send before starting the next.
asio::awaitable<void> WsClient::send_text(std::string text) {
    Impl& i = *impl_;
    i.ws.text(true);
    auto [ec, size] = co_await i.ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    if (ec) throw i.error(ec, "send");
}

// Finishes when the ping is sent, not when it is answered; the pong arrives through on_frame.
asio::awaitable<void> WsClient::ping() {
    Impl& i = *impl_;
    auto [ec] = co_await i.ws.async_ping({}, asio::as_tuple(asio::use_awaitable));
    if (ec) throw i.error(ec, "ping");
}

// Sends the close frame and waits for the peer's. connect() turned the stream's time-outs off, so
// any limit on this wait is the caller's.
asio::awaitable<void> WsClient::close(std::uint16_t code) {
    Impl& i = *impl_;
    auto [ec] = co_await i.ws.async_close(websocket::close_reason(code), asio::as_tuple(asio::use_awaitable));
    if (ec) throw i.error(ec, "close");
}

}  // namespace velmora::net
