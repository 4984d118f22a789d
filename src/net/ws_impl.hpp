// Internal to src/net (includes Beast): the state behind a WebSocket.
#pragma once

#include "net/async_sync.hpp"
#include "net/websocket.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace velmora::net {

struct WebSocket::Impl {
    Impl(boost::beast::tcp_stream stream,
         boost::beast::http::request<boost::beast::http::empty_body> handshake, Request request,
         std::size_t max_message)
        : ws(std::move(stream)),
          handshake(std::move(handshake)),
          request(std::move(request)),
          max_message(max_message) {}

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
    boost::beast::http::request<boost::beast::http::empty_body> handshake;
    Request request;
    std::size_t max_message;
    boost::beast::flat_buffer read_buffer;
    AsyncMutex writer;      // one writer at a time
    bool answered = false;  // the handshake got an answer (101 or Beast's refusal)
    bool accepted = false;
    bool ended = false;
    std::optional<int> close_code;

    // "host:port" of the peer, for the server's log lines.
    std::string peer() const;
    void mark_ended(std::optional<int> code);
};

}  // namespace velmora::net
