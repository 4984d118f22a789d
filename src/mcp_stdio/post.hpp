// One blocking HTTP POST of a message to the endpoint: a connection of its
// own, never through a proxy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::mcp_stdio::detail {

struct PostAnswer {
    long status = 0;
    std::string body;
};

// nullopt when the exchange failed: nothing listens, the host cannot be
// reached, the time-out passed, the connection broke, or the answer grew
// past its cap.
std::optional<PostAnswer> post_message(const std::string& url, std::string_view body);

}  // namespace velmora::mcp_stdio::detail
