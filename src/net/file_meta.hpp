// Validators of file answers: ETag, Last-Modified, and the test of a
// conditional request (If-None-Match, If-Modified-Since) that earns a 304.
#pragma once

#include "net/headers.hpp"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::net {

// HTTP date (IMF-fixdate), e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t t);
// Parses an IMF-fixdate; nullopt for anything else.
std::optional<std::time_t> parse_http_date(std::string_view s);

// A strong validator from the modification time and the size.
std::string file_etag(std::int64_t mtime_ns, std::uintmax_t size);

// True when the request's validators say the client's copy is current:
// If-None-Match names `etag` (or "*"; weak tags compare by their value),
// or, without If-None-Match, If-Modified-Since is at or after the file's
// modification time (whole seconds).
bool not_modified(const Headers& request_headers, std::string_view etag, std::time_t last_modified);

}  // namespace velmora::net
