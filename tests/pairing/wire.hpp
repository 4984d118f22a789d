// Real sockets for the pairing, guard and event-socket tests: a Router served
// on a loop thread of its own, and small blocking HTTP and WebSocket clients
// that can connect from any local address (127.0.0.2 is another client on
// this PC) or from inside another network namespace. Header-only.
#pragma once

#include "core/json.hpp"
#include "net/loop.hpp"
#include "net/router.hpp"
#include "net/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Serves `router` on `host` (a free port) from a loop thread.
class LoopServer {
public:
    explicit LoopServer(const net::Router& router, const std::string& host = "127.0.0.1")
        : server_(loop_.executor(), router) {
        server_.listen(host, 0);
        thread_ = std::thread([this] {
            auto guard = boost::asio::make_work_guard(loop_.context());
            loop_.run();
        });
    }
    ~LoopServer() {
        on_loop(server_.stop());
        loop_.stop();
        thread_.join();
    }
    LoopServer(const LoopServer&) = delete;
    LoopServer& operator=(const LoopServer&) = delete;

    std::uint16_t port() const { return server_.port(); }
    boost::asio::any_io_executor executor() { return loop_.executor(); }

    template <class T>
    T on_loop(boost::asio::awaitable<T> a) {
        return boost::asio::co_spawn(loop_.executor(), std::move(a), boost::asio::use_future).get();
    }
    // Runs `fn` on the loop thread and returns its value.
    template <class F>
    auto call(F fn) {
        using R = decltype(fn());
        return on_loop([](F f) -> boost::asio::awaitable<R> { co_return f(); }(std::move(fn)));
    }

private:
    net::EventLoop loop_;
    net::Server server_;
    std::thread thread_;
};

struct Reply {
    int status = 0;
    Fields headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (beast::iequals(k, name)) return v;
        return std::nullopt;
    }
    Json json() const { return parse(body); }
    std::string detail() const { return std::string(json().at("detail").as_string()); }
};

// Where a client connects from and to.
struct Endpoint {
    std::string server_ip = "127.0.0.1";
    std::uint16_t port = 0;
    std::string from_ip;  // "" for the system's choice
};

inline void connect_socket(tcp::socket& s, const Endpoint& e) {
    const auto server = boost::asio::ip::make_address(e.server_ip);
    s.open(server.is_v4() ? tcp::v4() : tcp::v6());
    if (!e.from_ip.empty()) s.bind(tcp::endpoint(boost::asio::ip::make_address(e.from_ip), 0));
    s.connect(tcp::endpoint(server, e.port));
}

inline std::string default_host(const Endpoint& e) {
    return e.server_ip + ":" + std::to_string(e.port);
}

// One request on a fresh connection. A "Host" field in `headers` replaces
// the default (the server's address and port); a Host of "" sends none.
inline Reply http_request(const Endpoint& e, const std::string& method, const std::string& target,
                          Fields headers = {}, std::string body = {}) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    connect_socket(socket, e);
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    bool host_given = false;
    for (const auto& [k, v] : headers) {
        if (beast::iequals(k, "host")) {
            host_given = true;
            if (v.empty()) continue;
        }
        req.insert(k, v);
    }
    if (!host_given) req.set(http::field::host, default_host(e));
    req.body() = std::move(body);
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    Reply r;
    r.status = static_cast<int>(res.result_int());
    for (const auto& f : res) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = res.body();
    return r;
}

// A blocking WebSocket client.
class WsPeer {
public:
    // Opens `target`; `headers` go on the handshake ("Host" replaces the
    // default). After a refused handshake, refused() is the HTTP answer.
    WsPeer(const Endpoint& e, const std::string& target, Fields headers = {}) : ws_(io_) {
        connect_socket(ws_.next_layer(), e);
        std::string host = default_host(e);
        Fields extra;
        for (auto& [k, v] : headers) {
            if (beast::iequals(k, "host"))
                host = v;
            else
                extra.emplace_back(k, v);
        }
        ws_.set_option(websocket::stream_base::decorator([extra](websocket::request_type& req) {
            for (const auto& [k, v] : extra) req.set(k, v);
        }));
        websocket::response_type res;
        boost::system::error_code ec;
        ws_.handshake(res, host, target, ec);
        if (ec) {
            refused_.status = static_cast<int>(res.result_int());
            refused_.body = res.body();
        }
        open_ = !ec;
    }

    bool open() const { return open_; }
    const Reply& refused() const { return refused_; }

    // The next text message; nullopt when the connection ended (close_code()
    // then tells the server's code).
    std::optional<std::string> read() {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        ws_.read(buffer, ec);
        if (ec) {
            close_code_ = ec == websocket::error::closed ? static_cast<int>(ws_.reason().code) : 1006;
            open_ = false;
            return std::nullopt;
        }
        return beast::buffers_to_string(buffer.data());
    }
    Json read_json() {
        auto text = read();
        if (!text) throw std::runtime_error("connection ended");
        return parse(*text);
    }
    void write(const std::string& text, bool binary = false) {
        ws_.binary(binary);
        ws_.write(boost::asio::buffer(text));
    }
    void close() {
        boost::system::error_code ec;
        ws_.close(websocket::close_code::normal, ec);
        // Drain until the server's close arrives.
        beast::flat_buffer buffer;
        while (!ec) ws_.read(buffer, ec);
        open_ = false;
    }
    int close_code() const { return close_code_; }
    tcp::socket& socket() { return ws_.next_layer(); }

private:
    boost::asio::io_context io_;
    websocket::stream<tcp::socket> ws_;
    Reply refused_;
    bool open_ = false;
    int close_code_ = 0;
};

}  // namespace velmora::test
