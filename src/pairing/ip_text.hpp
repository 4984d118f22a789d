// Strict reading of IP address texts, as Python's ipaddress module reads
// them: IPv4 as four decimal numbers 0-255 without leading zeros, IPv6 in any
// RFC 4291 text form (an embedded IPv4 tail included), no zone suffix.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::pairing {

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text);
inline bool is_ip_address(std::string_view text) {
    return parse_ipv4(text).has_value() || parse_ipv6(text).has_value();
}

}  // namespace velmora::pairing
