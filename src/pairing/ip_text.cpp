#include "pairing/ip_text.hpp"

#include <arpa/inet.h>

#include <string>

namespace velmora::pairing {
namespace {

// inet_pton reads exactly the strict forms above; it needs a terminated text,
// so an embedded NUL (which would cut the text short) is refused first.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> pton(int family, std::string_view text) {
    if (text.empty() || text.size() > 64 || text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string terminated(text);
    std::array<std::uint8_t, N> out{};
    if (inet_pton(family, terminated.c_str(), out.data()) != 1) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    return pton<4>(AF_INET, text);
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
    return pton<16>(AF_INET6, text);
}

}  // namespace velmora::pairing
