// A request's JSON object body, parsed on the worker pool so a large body
// never holds up the loop. A missing or malformed body gives the
// validation answer (422), as a declared body parameter would.
#pragma once

#include "core/json.hpp"
#include "net/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>

namespace velmora::net {

boost::asio::awaitable<JsonObject> json_body(Request& req);
// The same for an optional body: nullopt when none was sent.
boost::asio::awaitable<std::optional<JsonObject>> optional_json_body(Request& req);

}  // namespace velmora::net
