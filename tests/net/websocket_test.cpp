// WebSocket routes over loopback: the handshake inspected before accepting,
// refusals by HTTP status or close code, the frame-size cap, one writer per
// socket, and the close at server stop.
#include "net/websocket.hpp"
#include "net/http_error.hpp"
#include "net/refusals.hpp"
#include "net/tasks.hpp"
#include "server_fixture.hpp"

#include "core/json.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <set>

namespace velmora::net {
namespace {

namespace websocket = boost::beast::websocket;
using test::ServerFixture;

using WsClient = websocket::stream<test::tcp::socket>;

// Drives a live server on loopback with a blocking Beast client. The fixture registers its routes
// and then starts the server; open_ws connects, performs the handshake and hands back the stream
// with the HTTP answer and error code, so that a declined handshake can be examined like an
// accepted one. The /ws route greets and then echoes until the connection ends, and the tests
// steer it by origin, cookie and message text. peer_ and ended_code_ carry what the route saw back
// to the test, which reads them after stopping the server.
struct Handshake {
    // The stream refers to this io_context, so it lives on the heap, where its address survives a
    // move of the Handshake. It is declared before ws because members are destroyed in reverse
    // order and the stream must go first.
    std::unique_ptr<boost::asio::io_context> io = std::make_unique<boost::asio::io_context>();
    std::unique_ptr<WsClient> ws;
    test::http::response<test::http::string_body> response;
    boost::system::error_code ec;
};

Handshake open_ws(std::uint16_t port, std::string target, test::Fields headers = {}) {
    Handshake h;
    h.ws = std::make_unique<WsClient>(*h.io);
    h.ws->next_layer().connect(test::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    // The decorator must be set before the handshake, as it edits the upgrade request while that
    // is being built.
    h.ws->set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (const auto& [k, v] : headers) req.set(k, v);
    }));
    websocket::response_type res;
    // With an error code the handshake does not throw when declined, and res still holds the
    // server's status and body.
    h.ws->handshake(res, "localhost", target, h.ec);
    h.response.result(res.result());
    for (const auto& f : res) h.response.set(f.name_string(), f.value());
    h.response.body() = res.body();
    return h;
}

class WebSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The guard-like inspection of the handshake, before accepting.
        router_.websocket("/ws", [this](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
            const Request& req = ws->request();
            // Thrown before accept(), this reaches the client as an ordinary HTTP answer. It comes
            // before the cookie check, so a foreign origin gets 403 even with a good cookie.
            if (req.header("origin").value_or("") == "http://evil.example") throw HttpError(FORBIDDEN_ORIGIN);
            if (req.cookie("pair").value_or("") != "ok") {
                // Closing without accept() still completes the handshake, so the client receives
                // close code 4401 and no HTTP error.
                co_await ws->close(4401);
                co_return;
            }
            peer_ = req.client_host().value_or("");
            co_await ws->accept();
            JsonObject hello;
            hello["type"] = "hello";
            co_await ws->send_json(hello);
            // receive() gives an empty value once the connection has ended, which leaves the loop;
            // the close code is read after that.
            while (auto msg = co_await ws->receive()) {
                if (msg->data == "burst") {
                    std::vector<asio::awaitable<void>> senders;
                    // Each sender gets the socket and its number as parameters, which are copied
                    // into the coroutine's frame. Captures would die with the temporary lambda
                    // before the coroutine runs.
                    for (int s = 0; s < 3; ++s)
                        senders.push_back([](std::shared_ptr<WebSocket> w, int id) -> asio::awaitable<void> {
                            for (int i = 0; i < 50; ++i)
                                co_await w->send_text(std::to_string(id) + ":" + std::to_string(i) + ":" +
                                                      std::string(2000, 'p'));
                        }(ws, s));
                    // The senders run together here, so their writes compete for the one socket;
                    // the route receives nothing more until all have finished.
                    co_await wait_all(std::move(senders));
                } else if (msg->binary) {
                    co_await ws->send_binary(msg->data);
                } else {
                    co_await ws->send_text("echo:" + msg->data);
                }
            }
            ended_code_ = ws->close_code().value_or(0);
        });
        router_.websocket("/silent", [](std::shared_ptr<WebSocket>) -> asio::awaitable<void> { co_return; });
        router_.websocket("/items/{id}", [](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
            co_await ws->accept();
            co_await ws->send_text(ws->request().path_param("id"));
            co_await ws->close(1000);
        });
        router_.get("/ws",
                    [](Request&) -> asio::awaitable<Response> { co_return Response::text("plain http"); });
        ServerOptions opts;
        // The cap concerns messages the server receives: the burst sends more than 2000 bytes per
        // message and still arrives.
        opts.ws_max_message = 1024;
        server_.emplace(router_, opts);
    }

    Router router_;
    std::string peer_;
    std::atomic<int> ended_code_{0};
    // Declared last and so destroyed first, while the router and the fields its routes write to
    // still exist.
    std::optional<ServerFixture> server_;
};

TEST_F(WebSocketTest, AcceptedConnectionExchangesMessages) {
    auto h = open_ws(server_->port(), "/ws", {{"Cookie", "pair=ok"}});
    ASSERT_FALSE(h.ec) << h.ec.message();
    boost::beast::flat_buffer buf;
    h.ws->read(buf);
    EXPECT_EQ(boost::beast::buffers_to_string(buf.data()), R"({"type":"hello"})");
    buf.clear();
    h.ws->text(true);
    h.ws->write(boost::asio::buffer(std::string("hi")));
    h.ws->read(buf);
    EXPECT_EQ(boost::beast::buffers_to_string(buf.data()), "echo:hi");
    buf.clear();
    h.ws->binary(true);
    // The length is given because the literal starts with a zero byte and would otherwise make an
    // empty string.
    h.ws->write(boost::asio::buffer(std::string("\x00\x01", 2)));
    h.ws->read(buf);
    EXPECT_FALSE(h.ws->got_text());
    EXPECT_EQ(boost::beast::buffers_to_string(buf.data()), std::string("\x00\x01", 2));
    h.ws->close(websocket::close_code::normal);
    // The client's close() may return before the route has stored its code, so the values are read
    // only after stop().
    server_->stop();
    EXPECT_EQ(peer_, "127.0.0.1");
    EXPECT_EQ(ended_code_, 1000);
}

struct RefusalCase {
    std::string_view name;
    std::string_view target;
    test::Fields headers;
    int http_status;     // when the handshake is declined
    std::string body;    // its body
    int close_code = 0;  // when it is accepted and closed at once
};
class Refusal : public WebSocketTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, BeforeAccepting) {
    const auto& c = GetParam();
    auto h = open_ws(server_->port(), std::string(c.target), c.headers);
    // A nonzero close code means the handshake must succeed and the next read must report the
    // close; zero means the upgrade itself is declined and the HTTP status and body count.
    if (c.close_code) {
        ASSERT_FALSE(h.ec) << h.ec.message();
        boost::beast::flat_buffer buf;
        boost::system::error_code ec;
        h.ws->read(buf, ec);
        EXPECT_EQ(ec, websocket::error::closed);
        EXPECT_EQ(h.ws->reason().code, c.close_code);
        return;
    }
    EXPECT_EQ(h.ec, websocket::error::upgrade_declined);
    EXPECT_EQ(static_cast<int>(h.response.result_int()), c.http_status);
    EXPECT_EQ(h.response.body(), c.body);
}

// The first case carries a good cookie, so only the origin can cause its 403. A route that returns
// without accepting also gives 403, but with an empty body, which tells the two apart.
INSTANTIATE_TEST_SUITE_P(
    WebSocket, Refusal,
    ::testing::Values(RefusalCase{"http_status_from_route",
                                  "/ws",
                                  {{"Origin", "http://evil.example"}, {"Cookie", "pair=ok"}},
                                  403,
                                  R"({"detail":"Forbidden origin","code":"forbidden_origin","params":{}})"},
                      RefusalCase{"close_code_without_pairing", "/ws", {{"Cookie", "pair=no"}}, 0, "", 4401},
                      RefusalCase{"route_that_never_accepts", "/silent", {}, 403, ""},
                      RefusalCase{"no_websocket_route",
                                  "/nothing",
                                  {},
                                  404,
                                  R"({"detail":"Not Found","code":"no_route","params":{}})"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(WebSocketTest, HttpRequestNeverReachesTheWebSocketRoute) {
    EXPECT_EQ(test::fetch(server_->port(), "GET", "/ws").body, "plain http");
}

TEST_F(WebSocketTest, PathParametersReachTheRoute) {
    auto h = open_ws(server_->port(), "/items/abc");
    ASSERT_FALSE(h.ec);
    boost::beast::flat_buffer buf;
    h.ws->read(buf);
    EXPECT_EQ(boost::beast::buffers_to_string(buf.data()), "abc");
}

TEST_F(WebSocketTest, OversizedMessageEndsTheConnection) {
    auto h = open_ws(server_->port(), "/ws", {{"Cookie", "pair=ok"}});
    ASSERT_FALSE(h.ec);
    boost::beast::flat_buffer buf;
    // The greeting is taken first, so that the next read can only meet the server's reaction to
    // the 2000 bytes, which exceed the cap of 1024.
    h.ws->read(buf);
    h.ws->write(boost::asio::buffer(std::string(2000, 'x')));
    boost::system::error_code ec;
    buf.clear();
    h.ws->read(buf, ec);
    EXPECT_TRUE(ec) << "the connection ended";
    EXPECT_EQ(h.ws->reason().code, websocket::close_code::too_big);
}

TEST_F(WebSocketTest, ConcurrentSendsArriveWhole) {
    auto h = open_ws(server_->port(), "/ws", {{"Cookie", "pair=ok"}});
    ASSERT_FALSE(h.ec);
    boost::beast::flat_buffer buf;
    h.ws->read(buf);
    h.ws->write(boost::asio::buffer(std::string("burst")));
    std::map<int, int> next;
    // Three senders with 50 messages each make 150. Order is checked per sender only, as the
    // senders may alternate freely.
    for (int n = 0; n < 150; ++n) {
        buf.clear();
        h.ws->read(buf);
        const std::string m = boost::beast::buffers_to_string(buf.data());
        const int id = std::stoi(m.substr(0, m.find(':')));
        // For "2:7:ppp" the id is 2, and stoi stops at the second colon, giving 7.
        const int seq = std::stoi(m.substr(m.find(':') + 1));
        EXPECT_EQ(seq, next[id]++) << "each sender's messages stay in order";
        // In "2:7:" the second colon is at index 3, so the whole message must have 3 + 1 + 2000 =
        // 2004 bytes.
        EXPECT_EQ(m.size(), m.find(':', m.find(':') + 1) + 1 + 2000) << "no frame is interleaved";
    }
    EXPECT_EQ(next.size(), 3u);
}

TEST_F(WebSocketTest, ServerStopClosesWith1001) {
    // The capture starts before the connection opens, or the accepting lines would be missed.
    test::ServerLogCapture log;
    auto h = open_ws(server_->port(), "/ws", {{"Cookie", "pair=ok"}});
    ASSERT_FALSE(h.ec);
    boost::beast::flat_buffer buf;
    h.ws->read(buf);
    // Beast answers a close frame only while reading, so stop() runs on another thread and this
    // one stays free to read.
    std::thread stopper([&] { server_->stop(); });
    boost::system::error_code ec;
    buf.clear();
    h.ws->read(buf, ec);  // answers the server's close
    stopper.join();
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(h.ws->reason().code, websocket::close_code::going_away);
    EXPECT_TRUE(log.has(LogLevel::INFO, "\"WebSocket /ws\" [accepted]"));
    EXPECT_TRUE(log.has(LogLevel::INFO, "connection open"));
    EXPECT_TRUE(log.has(LogLevel::INFO, "connection closed"));
}

}  // namespace
}  // namespace velmora::net
