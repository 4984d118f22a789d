// Cookie headers: reading the request's Cookie header the way browsers send
// it, and writing Set-Cookie in Python's SimpleCookie form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::net {

// Pairs of the Cookie header in order: split at ";", each piece at its first
// "=" (a piece without one is a value with an empty name), blanks trimmed,
// quoted values unquoted. A later pair of the same name wins on lookup.
std::vector<std::pair<std::string, std::string>> parse_cookie_header(std::string_view header);

struct Cookie {
    std::string name;
    std::string value;
    std::optional<long long> max_age;  // seconds
    std::string path = "/";
    std::optional<std::string> domain;
    bool secure = false;
    bool httponly = false;
    std::string samesite = "lax";  // "lax", "strict", "none" or "" for none
};

// The Set-Cookie value: `name=value` then the attributes in alphabetical
// order of their names (Domain, HttpOnly, Max-Age, Path, SameSite, Secure).
// A value outside the legal cookie characters is quoted. Throws
// std::invalid_argument for a name that is not a token.
std::string format_set_cookie(const Cookie& cookie);

}  // namespace velmora::net
