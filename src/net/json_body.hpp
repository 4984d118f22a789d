// Parsing a request's body as JSON, in one place for both places it happens:
// where Validator reads a declared body, and in the router, which parses a
// large body on the worker pool before the handler runs and keeps the outcome
// in the request, so the loop never spends a large parse.
#pragma once

#include "core/json.hpp"
#include "net/asio.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

namespace velmora::net {

class Request;

// Bodies above this many bytes are parsed on the worker pool.
inline constexpr std::size_t JSON_PARSE_ON_POOL_BYTES = 64 * 1024;

// No Content-Type, or application/json, or application/<x>+json.
bool json_content_type(const std::optional<std::string>& header);

// The body's bytes are not UTF-8.
struct BodyNotUtf8 {};
// What parsing a body gave: its value, the parse error with its position, or
// bytes that are not UTF-8.
using JsonBodyParse = std::variant<Json, JsonError, BodyNotUtf8>;

// Parses the request's in-memory body. Blocking for a large body.
JsonBodyParse parse_json_body(const Request& req);

// When the request's in-memory body is a JSON body (by Content-Type) larger
// than JSON_PARSE_ON_POOL_BYTES, parses it on the worker pool and keeps the
// outcome in the request for Validator. The router calls it for a route that
// declares a JSON body.
asio::awaitable<void> parse_large_json_body(Request& req);

}  // namespace velmora::net
