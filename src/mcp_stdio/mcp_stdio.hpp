// The MCP stdio bridge: the process mode in which an AI agent tool runs this
// executable. Every message line the tool writes on standard input goes as
// one HTTP POST to the server's MCP endpoint, and each answer comes back as
// one line on standard output. Nothing is kept between messages, so the
// server may start, stop or restart between two of them.
#pragma once

#include "core/json.hpp"

#include <string>
#include <string_view>

namespace velmora::mcp_stdio {

inline constexpr std::string_view DEFAULT_URL = "http://127.0.0.1:7777/mcp";
// The fallback endpoint. The executable's first argument in this mode is the
// switch itself (other leading arguments are refused by the dispatch), so it
// is always the default endpoint.
inline constexpr std::string_view URL = DEFAULT_URL;

// Input lines longer than this are skipped like lines that are not JSON.
inline constexpr std::size_t MAX_LINE = 16 * 1024 * 1024;
inline constexpr long POST_TIMEOUT_SECONDS = 300;

inline constexpr std::string_view NOT_RUNNING = "Velmora Studio не запущен: откройте Velmora и повторите";

// Runs until standard input ends; returns at once when the process has no
// standard input or output. An empty or blank `url` means URL.
void main(const std::string& url);

// Writes {"jsonrpc": "2.0", "id": mid, "error": {"code": -32000, "message":
// text}} as one line and flushes. False when standard output is gone.
bool reply_error(const Json& mid, std::string_view text);

}  // namespace velmora::mcp_stdio
