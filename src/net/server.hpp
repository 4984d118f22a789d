// The HTTP/WebSocket server: one acceptor on the loop, keep-alive
// connections, a Router answering every request. No access log; its own
// lines go to the server log channel (server_log.hpp).
#pragma once

#include "net/router.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace velmora::net {

struct ServerOptions {
    // Request line and header fields of one request; larger: 431.
    std::size_t max_header_size = 64 * 1024;
    // To receive a connection's first request header, and between two pieces
    // of a body.
    std::chrono::seconds request_timeout{30};
    // Idle time of a kept-alive connection before the next request.
    std::chrono::seconds keep_alive_timeout{5};
    // For each piece of an answer to leave (a stalled client is cut off).
    std::chrono::seconds write_timeout{60};
    // Largest WebSocket message accepted from a client; larger: close 1009.
    std::size_t ws_max_message = 16 * 1024 * 1024;
    // Folder for upload bodies and spooled form parts; "" is the system's.
    std::filesystem::path temp_dir;
    // stop() lets running requests finish for this long, then cancels them.
    std::chrono::seconds shutdown_grace{5};

    // Connections from a remote peer (any address but a loopback one) are
    // untrusted until one of their requests passes `trusted`. An untrusted
    // connection gets this long for each request header...
    std::chrono::seconds untrusted_header_timeout{5};
    // ...and a peer address keeps at most this many open: the newest above
    // it is closed at once.
    std::size_t max_untrusted_per_peer = 64;
    // Descriptors that remote connections never take, so clients on this PC
    // and the process's own files always find one. When remote connections
    // reach the rest, the oldest idle remote one is closed for a new one.
    std::size_t descriptor_reserve = 256;
    // Whether a request's client may keep connections like one on this PC
    // (a paired device); unset: no remote client is.
    std::function<bool(const Request&)> trusted;
};

// The soft limit of open descriptors, raised to the hard limit first (a
// server holds one per connection; the usual soft limit of 1024 is soon
// spent). Returns the soft limit in force.
std::size_t raise_descriptor_limit();

// The server could not listen: the text names the address and the cause.
class ListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Server {
public:
    // `router` must outlive the server.
    Server(boost::asio::any_io_executor loop, const Router& router, ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and starts accepting ("0.0.0.0", "::", "127.0.0.1", a host name
    // resolved once; port 0 picks a free one). Throws ListenError.
    void listen(const std::string& host, std::uint16_t port);
    // The port actually bound.
    std::uint16_t port() const;
    // Removes the upload bodies and form parts that ended servers left in
    // the temporary folder; those of running ones stay. Before listen(), on
    // a worker thread; returns how many went.
    std::size_t remove_stale_temp_files() const;

    // Stops accepting, ends idle connections, closes WebSockets (1001) and
    // streams, lets other requests finish within shutdown_grace, cancels
    // what is left, and returns once every connection has ended.
    boost::asio::awaitable<void> stop();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace velmora::net
