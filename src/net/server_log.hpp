// The HTTP server's own log channel (start, listening address, stop,
// WebSocket handshakes, connections opening and closing, errors). It is not
// an access log: no line is written per request. Its records pass the
// attached filters first, as a logging filter on a library's logger would.
#pragma once

#include "core/log.hpp"

#include <functional>
#include <string_view>

namespace velmora::net {

// The logger name of the channel. It lies outside "velmora", so the
// program's error feed does not take the server's own lines.
inline constexpr std::string_view SERVER_LOGGER = "http.server";

// True keeps the record, false drops it.
using LogFilter = std::function<bool(const LogRecord&)>;

// Attaches a filter to the channel for the rest of the process.
void add_server_log_filter(LogFilter filter);

// Writes one line on the channel, unless a filter drops it.
void server_log(LogLevel level, std::string_view message);

// The filter the server application attaches: it drops a record whose text
// contains "WebSocket /" or is exactly "connection open" or "connection
// closed", whatever its level, and keeps every other.
class QuietSockets {
public:
    static bool filter(const LogRecord& record);
};

}  // namespace velmora::net
