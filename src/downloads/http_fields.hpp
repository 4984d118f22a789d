// Readings of answer headers the downloads rely on.
#pragma once

#include "net/http_client.hpp"

#include <cstdint>
#include <optional>

namespace velmora::downloads {

// Content-Length, blanks stripped, when it is all decimal digits; else 0.
std::int64_t content_length(const net::HttpHeaders& headers);
// The first byte of a Content-Range "bytes A-B/C"; none when unreadable.
std::optional<std::int64_t> content_range_start(const net::HttpHeaders& headers);

}  // namespace velmora::downloads
