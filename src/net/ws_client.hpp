// A WebSocket client over plain TCP (ws://), for the engine's event socket.
// It reads whole messages of any size, sends text, and gives its caller what
// a heartbeat needs: a ping to send and a callback for every frame that
// arrives. Pings from the peer are answered by the client itself.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::net {

namespace asio = boost::asio;

struct WsClientMessage {
    std::string data;
    bool binary = false;  // false: a text message
};

// What arrived: a whole message (when read() returns it), or a control frame
// (while a read() waits).
enum class WsFrame { message, ping, pong, close };

class WsClientError : public std::runtime_error {
public:
    // connect: no connection (refused, unreachable, timed out); handshake: the
    // server refused the upgrade; closed: the peer closed the socket (with
    // close_code(), 1005 when it named none); cancelled: the awaiting coroutine
    // was cancelled; other: a bad address or a broken connection.
    enum class Kind { connect, handshake, closed, cancelled, other };
    WsClientError(Kind kind, const std::string& message, int close_code = 0)
        : std::runtime_error(message), kind_(kind), close_code_(close_code) {}
    Kind kind() const { return kind_; }
    int close_code() const { return close_code_; }

private:
    Kind kind_;
    int close_code_;
};

// One connection. At most one read(), one send_text(), one ping() and one
// close() may be pending at a time, each on the loop. After an error or a
// cancellation the connection is done with; make a new client to reconnect.
class WsClient {
public:
    explicit WsClient(asio::any_io_executor loop);
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // Opens ws://host[:port]/path?query; `headers` go on the upgrade request.
    // `timeout` bounds name resolution, connection and handshake together.
    asio::awaitable<void> connect(std::string url,
                                  std::vector<std::pair<std::string, std::string>> headers = {},
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The next whole message; no size limit and no time limit.
    asio::awaitable<WsClientMessage> read();
    asio::awaitable<void> send_text(std::string text);
    asio::awaitable<void> ping();
    asio::awaitable<void> close(std::uint16_t code = 1000);
    bool is_open() const;

    // Called on the loop for every frame that arrives.
    void on_frame(std::function<void(WsFrame)> callback);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::net
