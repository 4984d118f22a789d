/*
 * Turns two answer headers into byte counts without throwing: text that is no plain number, or too
 * large for 64 bits, gives 0 for the length and none for the range start.
 */
#include "downloads/http_fields.hpp"

#include <charconv>
#include <string>

namespace velmora::downloads {

namespace {

std::optional<std::int64_t> digits(std::string_view s) {
    std::int64_t v = 0;
    if (s.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::int64_t content_length(const net::HttpHeaders& headers) {
    const auto v = headers.get("Content-Length");
    if (!v) return 0;
    std::string_view s = *v;
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    // from_chars would take a leading minus, so "-5" is turned away here.
    for (const char c : s)
        if (c < '0' || c > '9') return 0;
    return digits(s).value_or(0);
}

std::optional<std::int64_t> content_range_start(const net::HttpHeaders& headers) {
    const auto v = headers.get("Content-Range");
    if (!v) return std::nullopt;
    std::string_view s = *v;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (!s.starts_with("bytes ")) return std::nullopt;
    s.remove_prefix(6);
    return digits(s.substr(0, s.find('-')));
}

}  // namespace velmora::downloads
