/*
 * Computes the validators of a file answer and decides whether a conditional request can be met
 * with a 304. file_etag and http_date produce the texts; not_modified compares what a request
 * brings back, using opaque for tags and parse_http_date for dates. Nothing is kept between calls.
 */
#include "net/file_meta.hpp"

#include <array>
#include <cstdio>

namespace velmora::net {
namespace {

constexpr std::array<const char*, 7> DAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Accepts plain decimal digits only, so a sign or blank fails. The callers pass two or four
// characters, which keeps the sum far below int overflow; after a failure `out` may hold a partial
// number.
bool digits(std::string_view s, int& out) {
    if (s.empty()) return false;
    out = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string_view opaque(std::string_view tag) {
    tag = trim(tag);
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    return tag;
}

}  // namespace

std::string http_date(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[tm.tm_wday], tm.tm_mday,
                  MONTHS[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::optional<std::time_t> parse_http_date(std::string_view s) {
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    s = trim(s);
    // The length is tested first, so the fixed indexes after it stay in range.
    if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
        s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT")
        return std::nullopt;
    std::tm tm{};
    int mon = -1;
    for (int i = 0; i < 12; ++i)
        if (s.substr(8, 3) == MONTHS[i]) mon = i;
    if (mon < 0 || !digits(s.substr(5, 2), tm.tm_mday) || !digits(s.substr(12, 4), tm.tm_year) ||
        !digits(s.substr(17, 2), tm.tm_hour) || !digits(s.substr(20, 2), tm.tm_min) ||
        !digits(s.substr(23, 2), tm.tm_sec))
        return std::nullopt;
    // The times need no lower bounds, since digits cannot yield a negative; 60 admits a leap
    // second.
    if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
        return std::nullopt;
    tm.tm_mon = mon;
    tm.tm_year -= 1900;
    // timegm reads the fields as UTC, where mktime would apply the local zone.
    return timegm(&tm);
}

std::string file_etag(std::int64_t mtime_ns, std::uintmax_t size) {
    char buf[64];
    // Both numbers are in hex: mtime_ns 255 and size 16 give "ff-10", quotes included.
    std::snprintf(buf, sizeof buf, "\"%llx-%llx\"", static_cast<unsigned long long>(mtime_ns),
                  static_cast<unsigned long long>(size));
    return buf;
}

bool not_modified(const Headers& request_headers, std::string_view etag, std::time_t last_modified) {
    if (const auto inm = find_header(request_headers, "if-none-match")) {
        std::string_view list = *inm;
        while (true) {
            const auto comma = list.find(',');
            const std::string_view tag = opaque(list.substr(0, comma));
            if (tag == "*" || tag == opaque(etag)) return true;
            // A present If-None-Match settles the answer: with no match left, If-Modified-Since is
            // not consulted.
            if (comma == std::string_view::npos) return false;
            list.remove_prefix(comma + 1);
        }
    }
    if (const auto ims = find_header(request_headers, "if-modified-since")) {
        const auto since = parse_http_date(*ims);
        // An unreadable date counts as modified.
        return since && last_modified <= *since;
    }
    return false;
}

}  // namespace velmora::net
