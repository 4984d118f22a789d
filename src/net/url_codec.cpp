/*
 * Turns percent-encoded paths and query strings into UTF-8 text and back, in free functions that
 * share no state. routing_path and parse_qsl split the raw text first and decode the pieces
 * afterwards, so an encoded separator is not taken for a real one. What percent_decode unescapes
 * goes through utf8_replace_invalid. routing_unescape reverses the two escapes that routing_path
 * writes, and quote encodes in the other direction.
 */
#include "net/url_codec.hpp"

namespace velmora::net {
namespace {

// -1 marks a non-digit, since 0 is a valid value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool in_range(unsigned char c, unsigned char lo, unsigned char hi) {
    return c >= lo && c <= hi;
}

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

}  // namespace

std::string utf8_replace_invalid(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // Allowed range of the second byte and the sequence length, per the
        // Unicode table of well-formed UTF-8 byte sequences.
        std::size_t len = 0;
        // Some lead bytes narrow the second byte: E0 and F0 raise `lo` to shut out overlong forms,
        // ED lowers `hi` to shut out surrogates, F4 lowers it to stop at U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (in_range(b, 0xC2, 0xDF))
            len = 2;
        else if (b == 0xE0)
            len = 3, lo = 0xA0;
        else if (in_range(b, 0xE1, 0xEC) || b == 0xEE || b == 0xEF)
            len = 3;
        else if (b == 0xED)
            len = 3, hi = 0x9F;
        else if (b == 0xF0)
            len = 4, lo = 0x90;
        else if (in_range(b, 0xF1, 0xF3))
            len = 4;
        else if (b == 0xF4)
            len = 4, hi = 0x8F;
        // A stray continuation byte, C0, C1 or anything from F5 up cannot start a sequence and is
        // replaced alone.
        if (len == 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < len && i + k < s.size(); ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            const bool ok = k == 1 ? in_range(c, lo, hi) : in_range(c, 0x80, 0xBF);
            if (!ok) break;
        }
        if (k == len)
            out.append(s.substr(i, len));
        else
            out += REPLACEMENT;
        // Skips only the bytes that fitted (at least the lead byte), so the one that broke the
        // sequence is examined again: E2 82 41 stops at k = 2 and gives one U+FFFD, then "A".
        i += k;
    }
    return out;
}

std::string percent_decode(std::string_view s, bool plus_as_space) {
    // The common case: plain ASCII with nothing to decode.
    bool plain = true;
    for (const char c : s) plain = plain && c != '%' && c != '+' && static_cast<unsigned char>(c) < 0x80;
    if (plain) return std::string(s);
    std::string bytes;
    bytes.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // Both digits must exist, so "%4" at the end of the text stays as it is.
        if (c == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        // A plus sign written as %2B was appended above and never gets here, so it stays a plus.
        bytes += (plus_as_space && c == '+') ? ' ' : c;
    }
    // Raw bytes pass through the same check, so the result is always UTF-8.
    return utf8_replace_invalid(bytes);
}

std::string routing_path(std::string_view raw_path) {
    std::string out;
    out.reserve(raw_path.size());
    for (std::size_t start = 0;;) {
        const std::size_t slash = raw_path.find('/', start);
        // For the last segment `slash` is npos and substr cuts the huge count to what is left.
        // "%252F" decodes to "%2F" and is written back as "%252F", distinct from an encoded slash.
        for (const char c : percent_decode(raw_path.substr(start, slash - start))) {
            if (c == '/')
                out += "%2F";
            else if (c == '%')
                out += "%25";
            else
                out += c;
        }
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

std::string routing_unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // One pass over the text, without looking at the output again: "%252F" becomes "%2F", not
        // "/".
        if (s[i] == '%' && s.substr(i, 3) == "%2F") {
            out += '/';
            i += 2;
        } else if (s[i] == '%' && s.substr(i, 3) == "%25") {
            out += '%';
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

QueryParams parse_qsl(std::string_view query) {
    QueryParams out;
    while (true) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (!piece.empty()) {
            // The first "=" divides the piece, so "a=b=c" has the value "b=c".
            const auto eq = piece.find('=');
            const std::string_view name = piece.substr(0, eq);
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
            out.emplace_back(percent_decode(name, true), percent_decode(value, true));
        }
        // Must come before remove_prefix: npos + 1 wraps to 0 and the loop would never end.
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

std::string quote(std::string_view s, std::string_view safe) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        // Works byte by byte, so "é" (C3 A9) becomes "%C3%A9"; a byte from 0x80 up is escaped even
        // if `safe` contains it.
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '.' || c == '-' || c == '~' ||
                          (c < 0x80 && safe.find(ch) != std::string_view::npos);
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    return out;
}

}  // namespace velmora::net
