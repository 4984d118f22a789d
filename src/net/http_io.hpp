// Internal to src/net (includes Beast): writing a Response on a connection.
#pragma once

#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "net/server.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace velmora::net::detail {

namespace beast = boost::beast;

// Throws std::invalid_argument for a header field that is not a token name
// with a value free of line breaks and NUL (it could forge other fields);
// the session answers such a Response with 500 instead.
void check_field(const Header& h);
void check_response_headers(const Response& res);

// Writes `res`, the answer to `req`, with HTTP version `version` (11 or 10).
// `buffer` is the connection's read buffer: a streamed answer watches for the
// client's departure through it and keeps what the client sends meanwhile.
// Returns whether the connection may serve another request (never when
// `keep_alive` is false). Throws on network failures.
boost::asio::awaitable<bool> write_response(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                            const Router& router, const Request& req, Response res,
                                            bool keep_alive, unsigned version, const ServerOptions& opts);

}  // namespace velmora::net::detail
