/*
 * Turns a Cookie header into name and value pairs, and a Cookie into Set-Cookie text. Reading
 * splits at ";" first and undoes the quoting last, which works because writing escapes any ";"
 * inside a value. What quote_value writes, unquote turns back into the same bytes.
 */
#include "net/cookies.hpp"

#include <stdexcept>

namespace velmora::net {
namespace {

// The control characters 0x1c to 0x1f count as blanks too, as they do for Python's str.strip.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
           (c >= '\x1c' && c <= '\x1f');
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

// http.cookies._unquote: a value in double quotes loses them, and its
// backslash escapes (three octal digits, or any one character) are undone.
std::string unquote(std::string_view v) {
    // A lone quote character is too short to be a quoted pair and stays as it is.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A backslash in last place has nothing to escape and is kept.
        if (v[i] != '\\' || i + 1 >= v.size()) {
            out += v[i];
            continue;
        }
        // A first digit of at most 3 keeps the number within one byte, \377 being 255. For example
        // \054 gives 5 * 8 + 4 = 44, a comma, while \400 is no octal escape and just loses its
        // backslash.
        if (i + 3 < v.size() && v[i + 1] >= '0' && v[i + 1] <= '3' && is_octal(v[i + 2]) &&
            is_octal(v[i + 3])) {
            out += static_cast<char>(((v[i + 1] - '0') << 6) | ((v[i + 2] - '0') << 3) | (v[i + 3] - '0'));
            i += 3;
        } else {
            out += v[i + 1];
            i += 1;
        }
    }
    return out;
}

// Python's http.cookies._LegalChars.
bool legal_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~:").find(c) != std::string_view::npos;
}

// http.cookies._quote: legal values stay; others go in double quotes with
// '"' and '\' escaped and every other character outside printable ASCII as
// a three-digit octal escape.
std::string quote_value(std::string_view v) {
    bool legal = true;
    for (const char c : v) legal = legal && legal_char(c);
    if (legal) return std::string(v);
    std::string out = "\"";
    for (const char ch : v) {
        // Unsigned, so that the shifts below see 0 to 255: byte 0xE9 becomes \351. As a negative
        // char its first digit would come out as 7, which unquote does not accept as octal.
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F || ch == ',' || ch == ';') {
            out += '\\';
            out += static_cast<char>('0' + ((c >> 6) & 7));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_cookie_header(std::string_view header) {
    std::vector<std::pair<std::string, std::string>> out;
    while (true) {
        const auto semi = header.find(';');
        // Without a further ";" the count is npos, which takes the whole rest.
        const std::string_view chunk = header.substr(0, semi);
        const auto eq = chunk.find('=');
        std::string_view key, val;
        if (eq == std::string_view::npos) {
            val = chunk;
        } else {
            key = chunk.substr(0, eq);
            val = chunk.substr(eq + 1);
        }
        key = trim(key);
        val = trim(val);
        // Only a piece with nothing on either side is dropped: "a=1;; b" gives ("a", "1") and ("",
        // "b"). The test comes before unquoting, so a quoted empty value still counts as present.
        if (!key.empty() || !val.empty()) out.emplace_back(std::string(key), unquote(val));
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return out;
}

std::string format_set_cookie(const Cookie& c) {
    // Needs its own check, since the loop below finds nothing illegal in an empty name.
    if (c.name.empty()) throw std::invalid_argument("cookie name is empty");
    for (const char ch : c.name)
        if (!legal_char(ch)) throw std::invalid_argument("illegal cookie name: " + c.name);
    std::string out = c.name + "=" + quote_value(c.value);
    if (c.domain) out += "; Domain=" + *c.domain;
    if (c.httponly) out += "; HttpOnly";
    // Tests whether an age was given, not its value, so an age of 0 is still written and tells the
    // browser to expire the cookie at once.
    if (c.max_age) out += "; Max-Age=" + std::to_string(*c.max_age);
    if (!c.path.empty()) out += "; Path=" + c.path;
    if (!c.samesite.empty()) out += "; SameSite=" + c.samesite;
    if (c.secure) out += "; Secure";
    return out;
}

}  // namespace velmora::net
