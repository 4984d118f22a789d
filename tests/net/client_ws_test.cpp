// WsClient against a loopback WebSocket server written with Beast: headers on
// the upgrade, messages of any size and kind, ping and pong, closing,
// refusals and cancellation.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "net/loop.hpp"
#include "net/ws_client.hpp"
#include "support/loopback_server.hpp"

namespace velmora::net {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;
using test::Gate;
using test::tcp;
using Kind = WsClientError::Kind;
using WsStream = websocket::stream<beast::tcp_stream>;
using Script = std::function<asio::awaitable<void>(WsStream&)>;

// Accepts one connection; answers the upgrade with `refuse_status`, or
// accepts it and runs `script` on the socket.
class WsServer {
public:
    // The acceptor is already listening when the constructor returns, so url is usable at once,
    // but serve makes progress only while io runs. Server and coroutine share the state, so it
    // lasts until both have let go of it.
    WsServer(asio::io_context& io, Script script, unsigned refuse_status = 0)
        : state_(std::make_shared<State>(io, std::move(script), refuse_status)) {
        asio::co_spawn(io, serve(state_), asio::detached);
    }
    // Appends target as it stands, so an empty one gives just the scheme, address and port, which
    // the Host check relies on.
    std::string url(std::string_view target) const {
        return "ws://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port()) +
               std::string(target);
    }
    // Empty until serve has read the client's upgrade request, so look at it only after a connect.
    // The reference points into the shared state and must not outlive the server.
    const http::request<http::string_body>& upgrade() const { return state_->upgrade; }

private:
    struct State {
        State(asio::io_context& io, Script s, unsigned refuse)
            : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
              script(std::move(s)),
              refuse_status(refuse) {}
        tcp::acceptor acceptor;
        Script script;
        // Zero means the upgrade is accepted; other values are sent as the HTTP status, and the
        // script does not run.
        unsigned refuse_status;
        http::request<http::string_body> upgrade;
    };

    // Static and given the pointer by value, so the coroutine frame owns a share of the state and
    // needs no WsServer object to stay alive.
    static asio::awaitable<void> serve(std::shared_ptr<State> state) {
        // as_tuple turns a failed accept into an error code, so the coroutine ends quietly instead
        // of throwing.
        auto [ec, socket] = co_await state->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        // Reads the upgrade as a plain HTTP request first, so that it can be kept for the tests
        // and refused with an ordinary response.
        co_await http::async_read(stream, buffer, state->upgrade, asio::use_awaitable);
        if (state->refuse_status) {
            http::response<http::string_body> refusal{http::status(state->refuse_status), 11};
            refusal.body() = "no";
            // Sets the Content-Length, here 2, from the body; it must come after the body is
            // assigned and before the write.
            refusal.prepare_payload();
            co_await http::async_write(stream, refusal, asio::use_awaitable);
            co_return;
        }
        WsStream ws(std::move(stream));
        // Zero lifts Beast's limit on the size of incoming messages.
        ws.read_message_max(0);
        // Takes the request read above. The overload without it would wait for a second upgrade
        // request that the client does not send.
        co_await ws.async_accept(state->upgrade, asio::use_awaitable);
        // ws lives in this frame, so the connection is dropped as soon as the script returns.
        // Scripts that still need the peer connected end with idle.
        co_await state->script(ws);
    }

    std::shared_ptr<State> state_;
};

// Holds the connection open until one message or an error arrives. Beast handles control frames
// inside a pending read, so this also answers pings and completes a close begun by the client.
// as_tuple swallows the error that the end of the connection brings.
asio::awaitable<void> idle(WsStream& ws) {
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
}

class WsClientTest : public ::testing::Test {
protected:
    template <class T>
    T run(asio::awaitable<T> a) {
        return run_awaitable(io, std::move(a));
    }
    // Turns an expected WsClientError into a value, and gives nullopt when the operation succeeds.
    // Other exceptions pass through and fail the test; a result of type T is discarded.
    template <class T>
    std::optional<WsClientError> failure(asio::awaitable<T> a) {
        try {
            run(std::move(a));
        } catch (const WsClientError& e) {
            return e;
        }
        return std::nullopt;
    }

    asio::io_context io;
    // Needs io's executor, so it has to be declared after io.
    WsClient client{io.get_executor()};
};

TEST_F(WsClientTest, UpgradeCarriesCustomHeadersAndTextFlowsBothWays) {
    std::string received;
    WsServer server(io, [&](WsStream& ws) -> asio::awaitable<void> {
        ws.text(true);
        // The temporary string lives until the whole co_await expression is done, so the buffer
        // stays valid during the write.
        co_await ws.async_write(asio::buffer(std::string("hello")), asio::use_awaitable);
        beast::flat_buffer buffer;
        co_await ws.async_read(buffer, asio::use_awaitable);
        received = beast::buffers_to_string(buffer.data());
        co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
    });
    const WsClientMessage first = run([&]() -> asio::awaitable<WsClientMessage> {
        std::vector<std::pair<std::string, std::string>> headers{{"X-Velmora-Internal", "token"}};
        co_await client.connect(server.url("/ws?clientId=abc"), std::move(headers));
        // The server writes first and reads afterwards, so the client reads before it sends.
        WsClientMessage m = co_await client.read();
        co_await client.send_text("feature flags");
        co_return m;
    }());
    EXPECT_EQ(first.data, "hello");
    EXPECT_FALSE(first.binary);
    EXPECT_EQ(server.upgrade().target(), "/ws?clientId=abc");
    EXPECT_EQ(server.upgrade()["X-Velmora-Internal"], "token");
    EXPECT_EQ(server.upgrade()["Host"], server.url("").substr(5));
    // This read also runs the loop on, giving the server time to take in the text and start the
    // close. That is why received is checked only after it.
    const auto closed = failure(client.read());
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind(), Kind::closed);
    EXPECT_EQ(closed->close_code(), 1000);
    EXPECT_EQ(received, "feature flags");
}

struct MessageCase {
    std::string_view name;
    std::size_t size;
    bool binary;
};

class WsMessages : public WsClientTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(WsMessages, ArriveWholeWithTheirKind) {
    const auto& c = GetParam();
    std::string payload(c.size, '\0');
    // Binary bytes step by 7 modulo 256; as 7 is odd, 256 steps hit all byte values, zero
    // included. For example, n = 37 gives 259 % 256 = 3. Text stays within a to z, because a text
    // message must be valid UTF-8.
    for (std::size_t n = 0; n < payload.size(); ++n)
        payload[n] = static_cast<char>(c.binary ? n * 7 % 256 : 'a' + n % 26);
    WsServer server(io, [&](WsStream& ws) -> asio::awaitable<void> {
        ws.binary(c.binary);
        // Lets Beast split a large message into several frames, which the client has to put
        // together again.
        ws.auto_fragment(true);
        co_await ws.async_write(asio::buffer(payload), asio::use_awaitable);
        co_await idle(ws);
    });
    const WsClientMessage m = run([&]() -> asio::awaitable<WsClientMessage> {
        co_await client.connect(server.url("/ws"));
        co_return co_await client.read();
    }());
    EXPECT_EQ(m.binary, c.binary);
    EXPECT_EQ(m.data.size(), payload.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print payloads of up to 5 << 20 =
    // 5242880 bytes.
    EXPECT_TRUE(m.data == payload);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WsMessages,
                         ::testing::Values(MessageCase{"small_text", 12, false},
                                           MessageCase{"empty_text", 0, false},
                                           MessageCase{"binary_preview", 40, true},
                                           MessageCase{"five_megabytes", 5 << 20, true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(WsClientTest, PingIsAnsweredWithPongWhileReading) {
    std::vector<WsFrame> frames;
    Gate pong(io.get_executor());
    WsServer server(io, [](WsStream& ws) -> asio::awaitable<void> {
        beast::flat_buffer buffer;
        co_await ws.async_read(buffer, asio::use_awaitable);  // answers the ping on its way
        ws.text(true);
        co_await ws.async_write(asio::buffer(std::string("after pong")), asio::use_awaitable);
        co_await idle(ws);
    });
    // Set before connecting, so no frame can arrive unobserved.
    client.on_frame([&](WsFrame f) {
        frames.push_back(f);
        if (f == WsFrame::pong) pong.open();
    });
    const WsClientMessage m = run([&]() -> asio::awaitable<WsClientMessage> {
        co_await client.connect(server.url("/ws"));
        // Sends the text only once the pong is in, and the server answers only after that text, so
        // the order of the recorded frames is fixed. Being a named lambda, it outlives the
        // coroutine that uses its captures.
        auto heartbeat = [&]() -> asio::awaitable<void> {
            co_await client.ping();
            co_await pong.wait();
            co_await client.send_text("go on");
        };
        // Runs both sides at once and waits for both: the read is pending while the ping goes out,
        // so the pong can be taken in. done only stands for heartbeat's void result.
        auto [message, done] = co_await (client.read() && heartbeat());
        co_return message;
    }());
    EXPECT_EQ(m.data, "after pong");
    EXPECT_EQ(frames, (std::vector<WsFrame>{WsFrame::pong, WsFrame::message}));
}

TEST_F(WsClientTest, PingFromTheServerIsAnsweredForTheCaller) {
    std::vector<WsFrame> seen_by_server;
    WsServer server(io, [&](WsStream& ws) -> asio::awaitable<void> {
        // Beast calls this from within a read, so it has to be installed before the async_read
        // below.
        ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) seen_by_server.push_back(WsFrame::pong);
        });
        co_await ws.async_ping({}, asio::use_awaitable);
        beast::flat_buffer buffer;
        co_await ws.async_read(buffer, asio::use_awaitable);  // the pong arrives before the message
        ws.text(true);
        co_await ws.async_write(buffer.data(), asio::use_awaitable);
        co_await idle(ws);
    });
    std::vector<WsFrame> frames;
    client.on_frame([&](WsFrame f) { frames.push_back(f); });
    const WsClientMessage m = run([&]() -> asio::awaitable<WsClientMessage> {
        co_await client.connect(server.url("/ws"));
        co_await client.send_text("echo");
        co_return co_await client.read();
    }());
    EXPECT_EQ(m.data, "echo");
    // The ping is reported to the observer, but read does not return for it; the caller gets just
    // the echoed message.
    EXPECT_EQ(frames, (std::vector<WsFrame>{WsFrame::ping, WsFrame::message}));
    EXPECT_EQ(seen_by_server, std::vector<WsFrame>{WsFrame::pong});
}

TEST_F(WsClientTest, ServerCloseEndsTheReadWithItsCode) {
    WsServer server(io, [](WsStream& ws) -> asio::awaitable<void> {
        // 4001 lies in the 4000 to 4999 range that WebSocket leaves to applications, so it cannot
        // be mixed up with a standard code.
        websocket::close_reason reason(std::uint16_t{4001});
        reason.reason = "restarting";
        co_await ws.async_close(reason, asio::use_awaitable);
    });
    // Connecting and reading are separate runs of the loop, so the connection has to survive the
    // pause between them.
    run(client.connect(server.url("/ws")));
    const auto error = failure(client.read());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::closed) << error->what();
    EXPECT_EQ(error->close_code(), 4001);
}

TEST_F(WsClientTest, ClientCloseIsAnOrderlyHandshake) {
    // The read pending in idle is what answers the client's close frame and completes the
    // handshake.
    WsServer server(io, idle);
    run([&]() -> asio::awaitable<void> {
        co_await client.connect(server.url("/ws"));
        co_await client.close();
    }());
    EXPECT_FALSE(client.is_open());
}

TEST_F(WsClientTest, RefusedUpgradeNamesTheStatus) {
    // With a refusal status set, idle is passed only to fill the parameter and does not run.
    WsServer server(io, idle, 403);
    const auto error = failure(client.connect(server.url("/ws")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::handshake);
    EXPECT_NE(std::string(error->what()).find("403"), std::string::npos) << error->what();
}

TEST_F(WsClientTest, ClosedPortIsAConnectError) {
    std::uint16_t port = 0;
    {
        // The inner block closes this acceptor before the connect below, so the port is known but
        // has no listener.
        tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port = probe.local_endpoint().port();
    }
    const auto error = failure(client.connect("ws://127.0.0.1:" + std::to_string(port) + "/ws?clientId=x"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::connect);
    // The address's query must stay out of the error text.
    EXPECT_EQ(std::string(error->what()).find("clientId"), std::string::npos) << error->what();
}

TEST_F(WsClientTest, ServerThatNeverAnswersTheUpgradeTimesOut) {
    Gate never(io.get_executor());
    // An ordinary loopback server rather than WsServer: TCP connects and the request is received,
    // but the upgrade gets no answer, so the 200 ms limit must cover the handshake too.
    test::LoopbackServer silent(io, [&](const test::ReceivedRequest&, tcp::socket&) -> asio::awaitable<bool> {
        co_await never.wait();
        co_return false;
    });
    const auto error = failure(client.connect("ws://127.0.0.1:" + std::to_string(silent.port()) + "/ws", {},
                                              std::chrono::milliseconds(200)));
    ASSERT_TRUE(error);
    // Running out of time during the upgrade counts as a connect error, not as a handshake error,
    // which is kept for an answer that refuses.
    EXPECT_EQ(error->kind(), Kind::connect);
    EXPECT_NE(std::string(error->what()).find("timed out"), std::string::npos) << error->what();
}

struct AddressCase {
    std::string_view name, url;
};

class WsAddresses : public WsClientTest, public ::testing::WithParamInterface<AddressCase> {};

// Nothing is started at these addresses. An attempt that went as far as connecting would be
// expected to give Kind::connect, so Kind::other shows that the address itself was turned down.
TEST_P(WsAddresses, AreRefusedBeforeConnecting) {
    const auto error = failure(client.connect(std::string(GetParam().url)));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::other) << error->what();
}

INSTANTIATE_TEST_SUITE_P(Bad, WsAddresses,
                         ::testing::Values(AddressCase{"tls", "wss://127.0.0.1:1/ws"},
                                           AddressCase{"http_scheme", "http://127.0.0.1:1/ws"},
                                           AddressCase{"no_scheme", "127.0.0.1:8188/ws"},
                                           AddressCase{"no_host", "ws:///ws"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(WsClientTest, CancellingAPendingReadEndsIt) {
    WsServer server(io, idle);
    asio::cancellation_signal signal;
    const auto error = failure([&]() -> asio::awaitable<void> {
        co_await client.connect(server.url("/ws"));
        // Started after the connect, so the signal comes while the read waits for a message that
        // idle does not send.
        asio::steady_timer soon(io, std::chrono::milliseconds(1));
        soon.async_wait([&](auto) { signal.emit(asio::cancellation_type::terminal); });
        // The slot belongs to the read alone, so the signal ends it and the error travels through
        // this coroutine to failure.
        co_await asio::co_spawn(io, client.read(),
                                asio::bind_cancellation_slot(signal.slot(), asio::use_awaitable));
    }());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::cancelled) << error->what();
}

}  // namespace
}  // namespace velmora::net
