// A real server on a loopback port, run by an event loop on a thread of its
// own, and a tiny blocking Beast client that talks to it, for tests of the
// server side of src/net. Header-only: tests/net builds every *_test.cpp.
#pragma once

#include "net/loop.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "net/server_log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::net::test {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Runs a real server on a loopback port with its loop on a second thread, and gives tests a
// blocking client to use from their own thread. A request goes out through Client::send or
// send_raw, and read turns the answer into a Reply, a plain copy that outlives the connection.
// Shutdown passes through on_loop, so the server's stop coroutine runs on the loop while the test
// waits for it. ServerLogCapture shares its record list with the logging threads under a mutex.
struct Reply {
    int status = 0;
    Fields headers;
    std::string body;
    bool keep_alive = false;

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (iequals(k, name)) return v;
        return std::nullopt;
    }
};

// Runs `router` behind a Server on 127.0.0.1 with a free port.
class ServerFixture {
public:
    explicit ServerFixture(const Router& router, ServerOptions opts = {})
        : server_(loop_.executor(), router, std::move(opts)) {
        // Port 0 lets the system pick a free port, which port() then reports. This comes before
        // the thread starts, so the port is known once the constructor returns.
        server_.listen("127.0.0.1", 0);
        thread_ = std::thread([this] {
            // The guard counts as outstanding work on the context, so running it does not end
            // merely because no connection is open.
            auto guard = boost::asio::make_work_guard(loop_.context());
            loop_.run();
        });
    }
    // The order matters: stop() waits for a coroutine and so needs the loop still running. The
    // thread must be joined before its member is destroyed, or std::terminate is called.
    ~ServerFixture() {
        stop();
        loop_.stop();
        thread_.join();
    }

    std::uint16_t port() const { return server_.port(); }
    EventLoop& loop() { return loop_; }
    boost::asio::any_io_executor executor() { return loop_.executor(); }

    // Runs a coroutine on the loop and waits for it here.
    template <class T>
    T on_loop(boost::asio::awaitable<T> a) {
        // The future's get() blocks the caller and rethrows what the coroutine threw. Calling this
        // from the loop thread would deadlock, since the loop could not run the coroutine being
        // waited for.
        return boost::asio::co_spawn(loop_.executor(), std::move(a), boost::asio::use_future).get();
    }

    void stop() {
        // A test may stop the server itself; the destructor's later call then does nothing.
        if (stopped_) return;
        stopped_ = true;
        on_loop(server_.stop());
    }

private:
    // Declared before the server, which takes its executor, so the loop is built first and
    // destroyed last.
    EventLoop loop_;
    Server server_;
    std::thread thread_;
    bool stopped_ = false;
};

// Collects the server channel's records while alive (and keeps them off
// standard error).
class ServerLogCapture {
public:
    ServerLogCapture() : handler_(std::make_shared<Handler>()) {
        add_log_handler(std::string(SERVER_LOGGER), handler_);
        set_stderr_logging(false);
    }
    ~ServerLogCapture() {
        set_stderr_logging(true);
        remove_log_handler(handler_);
    }
    std::vector<LogRecord> records() const {
        std::lock_guard lock(handler_->mutex);
        return handler_->records;
    }
    bool has(LogLevel level, std::string_view part) const {
        // placeholder
        for (const auto& r : records())
            if (r.level == level && r.message.find(part) != std::string::npos) return true;
        return false;
    }

private:
    struct Handler : LogHandler {
        std::mutex mutex;
        std::vector<LogRecord> records;
        void emit(const LogRecord& r) override {
            std::lock_guard lock(mutex);
            records.push_back(r);
        }
    };
    std::shared_ptr<Handler> handler_;
};

// One blocking client connection (keep-alive between requests).
class Client {
public:
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    }

    void send_raw(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

    void send(std::string method, std::string target, Fields headers = {}, std::string body = {}) {
        http::request<http::string_body> req{http::string_to_verb(method), target, 11};
        if (req.method() == http::verb::unknown) req.method_string(method);
        req.set(http::field::host, "localhost");
        // set replaces a field of the same name, so a caller can override Host but cannot send a
        // field twice; send_raw is there for that.
        for (auto& [k, v] : headers) req.set(k, v);
        req.body() = std::move(body);
        // prepare_payload measures the body, so the body must be set by now. An empty POST also
        // comes through here and states a length of 0.
        if (!req.body().empty() || method == "POST" || method == "PUT" || method == "PATCH")
            req.prepare_payload();
        http::write(socket_, req);
    }

    Reply read(bool head = false) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        // An answer to HEAD may state a length but carries no body; without the skip the read
        // would wait for bytes that never come.
        parser.skip(head);
        // Bytes read beyond this answer stay in buffer_ for the next read, so answers to pipelined
        // requests are not lost.
        http::read(socket_, buffer_, parser);
        auto& res = parser.get();
        Reply r;
        r.status = static_cast<int>(res.result_int());
        for (const auto& f : res)
            r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        r.body = res.body();
        r.keep_alive = res.keep_alive();
        return r;
    }

    Reply request(std::string method, std::string target, Fields headers = {}, std::string body = {}) {
        // Worked out first, because the next statement moves method away.
        const bool head = method == "HEAD";
        send(std::move(method), std::move(target), std::move(headers), std::move(body));
        return read(head);
    }

    // True when the server closed the connection (reading gives end of file).
    bool closed_by_server() {
        boost::system::error_code ec;
        char c;
        socket_.read_some(boost::asio::buffer(&c, 1), ec);
        // TCP may report a close as a reset instead of an orderly end when the server still had
        // unread input, so both count.
        return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
    }

    tcp::socket& socket() { return socket_; }
    beast::flat_buffer& buffer() { return buffer_; }
    std::uint16_t local_port() const { return socket_.local_endpoint().port(); }

private:
    boost::asio::io_context io_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
};

// One request on a fresh connection.
inline Reply fetch(std::uint16_t port, std::string method, std::string target, Fields headers = {},
                   std::string body = {}) {
    Client c(port);
    return c.request(std::move(method), std::move(target), std::move(headers), std::move(body));
}

}  // namespace velmora::net::test
