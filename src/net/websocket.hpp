// The server side of one WebSocket connection, handed to a WebSocket route
// before the handshake is answered, so the route can inspect it (Host,
// Origin, cookies, peer) and refuse:
//   - with an HTTP status: throw HttpError before accept() (the answer is
//     {"detail": ...} with that status; returning without accepting is 403);
//   - with a close code: close(code) accepts and closes at once.
// Messages larger than ServerOptions::ws_max_message end the connection
// (1009). Sends are serialised: one writer at a time, in call order.
// Loop-only.
#pragma once

#include "core/json.hpp"
#include "net/asio.hpp"
#include "net/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace velmora::net {

struct WsMessage {
    bool binary = false;
    std::string data;
};

class WebSocket {
public:
    struct Impl;
    explicit WebSocket(std::unique_ptr<Impl> impl);
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // The handshake request, with the route's path parameters.
    const Request& request() const;
    bool accepted() const;
    // Accepted and not yet closed by either side.
    bool is_open() const;

    // Answers the handshake (101).
    boost::asio::awaitable<void> accept();
    boost::asio::awaitable<void> send_text(std::string text);
    boost::asio::awaitable<void> send_binary(std::string data);
    // The compact JSON text (non-ASCII kept) as one text message.
    boost::asio::awaitable<void> send_json(const Json& value);
    // The next message; nullopt once the connection has ended, however it
    // ended (close_code() tells the peer's code, 1006 for a lost one). One
    // receive() at a time.
    boost::asio::awaitable<std::optional<WsMessage>> receive();
    // Sends a close frame with `code` and waits for the peer's answer (use a
    // time limit where a peer may not answer). Before accept(), accepts first.
    boost::asio::awaitable<void> close(int code = 1000, std::string reason = "");
    std::optional<int> close_code() const;

    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::net
