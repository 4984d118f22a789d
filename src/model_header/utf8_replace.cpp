/*
 * Copies well-formed UTF-8 through and puts U+FFFD in place of what is broken. lead_of tells from
 * the first byte how many bytes must follow and which range the next one may have, and the
 * decoding loop consumes bytes as long as they fit.
 */
#include "model_header/utf8_replace.hpp"

namespace velmora::model_header::detail {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct Lead {
    int continuation;   // bytes that must follow; -1 when the byte cannot start a sequence
    unsigned char low;  // range of the first continuation byte
    unsigned char high;
};

Lead lead_of(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {1, 0x80, 0xBF};
    // The narrowed ranges here and for F0 shut out overlong forms; those for ED and F4 shut out
    // surrogates and code points above U+10FFFF.
    if (c == 0xE0) return {2, 0xA0, 0xBF};
    // Must be tested before the E1 to EF range, which includes it.
    if (c == 0xED) return {2, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {2, 0x80, 0xBF};
    if (c == 0xF0) return {3, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {3, 0x80, 0xBF};
    if (c == 0xF4) return {3, 0x80, 0x8F};
    return {-1, 0, 0};
}

}  // namespace

std::string decode_utf8_replace(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const Lead lead = lead_of(c);
        if (lead.continuation < 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int seen = 0;
        unsigned char low = lead.low;
        unsigned char high = lead.high;
        while (seen < lead.continuation && j < bytes.size()) {
            const auto d = static_cast<unsigned char>(bytes[j]);
            if (d < low || d > high) break;
            // Only the first continuation byte has a narrowed range.
            low = 0x80;
            high = 0xBF;
            ++j;
            ++seen;
        }
        if (seen == lead.continuation) {
            out.append(bytes.substr(i, j - i));
        } else {
            out += REPLACEMENT;
        }
        // Resumes at the byte that did not fit, which may start a character: E2 82 41 gives one
        // U+FFFD and then "A".
        i = j;
    }
    return out;
}

}  // namespace velmora::model_header::detail
