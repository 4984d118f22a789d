// Reading the engine's answers: bodies as JSON and values as message text.
#pragma once

#include "core/json.hpp"
#include "net/http_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace velmora::comfy::detail {

// The body decoded by the charset its Content-Type names (UTF-8 when none)
// and parsed as JSON whatever the content type says; an empty or blank body
// is null. A body that is not JSON throws the JSON reader's JsonError; a
// charset other than UTF-8, ASCII or Latin-1 throws std::runtime_error.
boost::asio::awaitable<Json> parse_answer(const net::HttpResponse& answer);

// A value as the text of a message: a JSON text as it is, null as "", any
// other value in its compact JSON form.
std::string text_form(const Json& value);

// `s` percent-encoded for one path segment: everything but the unreserved
// characters of RFC 3986 becomes %XX, "/" included.
std::string quote_segment(std::string_view s);

}  // namespace velmora::comfy::detail
