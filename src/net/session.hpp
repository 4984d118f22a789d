// Internal to src/net (includes Beast): one accepted connection, serving
// requests one after another (keep-alive) or becoming a WebSocket.
#pragma once

#include "net/request.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "net/websocket.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velmora::net::detail {

class BodySpool;

class Session : public BodySource {
public:
    enum class Phase { idle, busy, streaming, websocket, ended };

    // `untrusted`: a remote peer's connection, under ServerOptions' limits
    // until one of its requests passes ServerOptions::trusted.
    Session(boost::asio::ip::tcp::socket socket, const Router& router, const ServerOptions& opts,
            const bool& stopping, bool untrusted);

    // Called once, when an untrusted connection's request passes.
    void on_trusted(std::function<void()> fn) { on_trusted_ = std::move(fn); }

    // Serves the connection to its end. Never throws.
    boost::asio::awaitable<void> run();

    Phase phase() const { return phase_; }
    boost::asio::cancellation_signal& cancel_signal() { return cancel_; }
    // The WebSocket this connection became, if it is one.
    std::shared_ptr<WebSocket> websocket() const { return ws_.lock(); }
    void close_socket();

    boost::asio::awaitable<void> read_body(Request& req, const BodyOptions& opts) override;

private:
    boost::asio::awaitable<void> serve();
    boost::asio::awaitable<void> serve_websocket(Request req);
    boost::asio::awaitable<void> refuse(int status, std::string_view text);
    boost::asio::awaitable<void> linger_close();
    [[noreturn]] void refuse_body(const Refusal& refusal);
    boost::asio::awaitable<void> read_plain_file_body(TempFile& file, std::uint64_t left);
    // Reads the next piece of the body into `into`; returns its size.
    boost::asio::awaitable<std::size_t> read_some_body(std::span<char> into, std::size_t& total,
                                                       std::size_t max_body);

    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> parser_;
    std::vector<char> chunk_;
    const Router& router_;
    const ServerOptions& opts_;
    const bool& stopping_;
    std::optional<std::string> peer_host_;
    std::uint16_t peer_port_ = 0;
    Phase phase_ = Phase::idle;
    bool moved_to_websocket_ = false;
    bool body_refused_ = false;
    bool body_past_parser_ = false;  // read_plain_file_body read the whole body
    bool linger_ = false;            // the answer left part of the request unread
    bool untrusted_ = false;
    std::function<void()> on_trusted_;
    boost::asio::cancellation_signal cancel_;
    std::weak_ptr<WebSocket> ws_;
};

}  // namespace velmora::net::detail
