/*
 * Gives UTF-8 byte strings the behaviour of Python's str methods: case mapping, stripping,
 * splitting and counting by code point. Nearly all of it rests on decode_at, which steps forwards,
 * and prev_start, which steps backwards; both treat a malformed byte as a unit of its own, so the
 * loops advance on any input. Lower and upper case try a pass for pure ASCII first and otherwise
 * go through map_each, which copies malformed bytes unchanged. Case data comes from utf8proc plus
 * the tables here.
 */
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <utf8proc.h>

namespace velmora {
namespace {

// Lies above U+10FFFF, so no decoded character can equal it.
constexpr char32_t INVALID = 0xFFFFFFFF;

struct Decoded {
    char32_t cp;      // INVALID for a byte that does not start a well-formed sequence
    std::size_t len;  // bytes consumed (1 for an invalid byte)
};

// `i` must be below the size. The length is at least 1 even on failure, which is what keeps the
// callers' loops moving.
Decoded decode_at(std::string_view s, std::size_t i) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) return {INVALID, 1};
    return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

// Start of the code point that ends just before byte `i`.
std::size_t prev_start(std::string_view s, std::size_t i) {
    // `i` must be above 0, or this wraps around.
    std::size_t j = i - 1;
    // A UTF-8 sequence has at most four bytes, so the walk back over continuation bytes stops
    // there.
    const std::size_t lowest = i >= 4 ? i - 4 : 0;
    while (j > lowest && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
    // Accepts the start only if its sequence ends exactly at `i`. In the bytes C3 A9 80 with `i`
    // 3, the walk reaches 0 but the sequence is 2 long, so the last byte stands alone, just as
    // when decoding forwards.
    if (decode_at(s, j).len == i - j) return j;
    return i - 1;
}

bool is_ascii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

// ASCII text, the common case, needs no code-point mapping: only the letters
// from `lo` to `hi` move by `shift`. False (and `out` unusable) when `s` is
// not all ASCII.
bool all_ascii(std::string_view s) {
    // A byte of 0x80 or more leaves its top bit set in the OR, so one comparison after the loop
    // answers for the whole text.
    unsigned char bits = 0;
    for (const char c : s) bits |= static_cast<unsigned char>(c);
    return bits < 0x80;
}

// Converts and tests in the same pass. For lower case the shift is 32: "Q" (81) becomes "q" (113).
// Empty text counts as ASCII and gives an empty `out`.
bool ascii_mapped(std::string_view s, char lo, char hi, int shift, std::string& out) {
    out.resize(s.size());
    const char* src = s.data();
    char* dst = out.data();
    unsigned char bits = 0;
    for (std::size_t i = 0, n = s.size(); i < n; ++i) {
        const char c = src[i];
        bits |= static_cast<unsigned char>(c);
        dst[i] = c >= lo && c <= hi ? static_cast<char>(c + shift) : c;
    }
    return bits < 0x80;
}

void append_cp(std::string& out, char32_t cp) {
    utf8proc_uint8_t buf[4];
    // The result is the number of bytes written, 0 for a value outside Unicode, in which case
    // nothing is appended.
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Full upper-case mappings to more than one code point (Unicode SpecialCasing,
// unconditional part). utf8proc only knows the simple one-to-one mappings;
// Python's str.upper() uses these, e.g. "ß" -> "SS", "ﬁ" -> "FI".
struct MultiMap {
    char32_t cp;
    // Unused places at the end are zero, which append_mapping skips.
    std::array<char32_t, 3> to;
};
// Must stay in ascending order of `cp`, because find_upper_special searches it by halving; an
// entry out of place could be missed.
constexpr MultiMap UPPER_SPECIAL[] = {
    {0x00DF, {0x0053, 0x0053}},         {0x0149, {0x02BC, 0x004E}},
    {0x01F0, {0x004A, 0x030C}},         {0x0390, {0x0399, 0x0308, 0x0301}},
    {0x03B0, {0x03A5, 0x0308, 0x0301}}, {0x0587, {0x0535, 0x0552}},
    {0x1E96, {0x0048, 0x0331}},         {0x1E97, {0x0054, 0x0308}},
    {0x1E98, {0x0057, 0x030A}},         {0x1E99, {0x0059, 0x030A}},
    {0x1E9A, {0x0041, 0x02BE}},         {0x1F50, {0x03A5, 0x0313}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}}, {0x1F54, {0x03A5, 0x0313, 0x0301}},
    {0x1F56, {0x03A5, 0x0313, 0x0342}}, {0x1F80, {0x1F08, 0x0399}},
    {0x1F81, {0x1F09, 0x0399}},         {0x1F82, {0x1F0A, 0x0399}},
    {0x1F83, {0x1F0B, 0x0399}},         {0x1F84, {0x1F0C, 0x0399}},
    {0x1F85, {0x1F0D, 0x0399}},         {0x1F86, {0x1F0E, 0x0399}},
    {0x1F87, {0x1F0F, 0x0399}},         {0x1F88, {0x1F08, 0x0399}},
    {0x1F89, {0x1F09, 0x0399}},         {0x1F8A, {0x1F0A, 0x0399}},
    {0x1F8B, {0x1F0B, 0x0399}},         {0x1F8C, {0x1F0C, 0x0399}},
    {0x1F8D, {0x1F0D, 0x0399}},         {0x1F8E, {0x1F0E, 0x0399}},
    {0x1F8F, {0x1F0F, 0x0399}},         {0x1F90, {0x1F28, 0x0399}},
    {0x1F91, {0x1F29, 0x0399}},         {0x1F92, {0x1F2A, 0x0399}},
    {0x1F93, {0x1F2B, 0x0399}},         {0x1F94, {0x1F2C, 0x0399}},
    {0x1F95, {0x1F2D, 0x0399}},         {0x1F96, {0x1F2E, 0x0399}},
    {0x1F97, {0x1F2F, 0x0399}},         {0x1F98, {0x1F28, 0x0399}},
    {0x1F99, {0x1F29, 0x0399}},         {0x1F9A, {0x1F2A, 0x0399}},
    {0x1F9B, {0x1F2B, 0x0399}},         {0x1F9C, {0x1F2C, 0x0399}},
    {0x1F9D, {0x1F2D, 0x0399}},         {0x1F9E, {0x1F2E, 0x0399}},
    {0x1F9F, {0x1F2F, 0x0399}},         {0x1FA0, {0x1F68, 0x0399}},
    {0x1FA1, {0x1F69, 0x0399}},         {0x1FA2, {0x1F6A, 0x0399}},
    {0x1FA3, {0x1F6B, 0x0399}},         {0x1FA4, {0x1F6C, 0x0399}},
    {0x1FA5, {0x1F6D, 0x0399}},         {0x1FA6, {0x1F6E, 0x0399}},
    {0x1FA7, {0x1F6F, 0x0399}},         {0x1FA8, {0x1F68, 0x0399}},
    {0x1FA9, {0x1F69, 0x0399}},         {0x1FAA, {0x1F6A, 0x0399}},
    {0x1FAB, {0x1F6B, 0x0399}},         {0x1FAC, {0x1F6C, 0x0399}},
    {0x1FAD, {0x1F6D, 0x0399}},         {0x1FAE, {0x1F6E, 0x0399}},
    {0x1FAF, {0x1F6F, 0x0399}},         {0x1FB2, {0x1FBA, 0x0399}},
    {0x1FB3, {0x0391, 0x0399}},         {0x1FB4, {0x0386, 0x0399}},
    {0x1FB6, {0x0391, 0x0342}},         {0x1FB7, {0x0391, 0x0342, 0x0399}},
    {0x1FBC, {0x0391, 0x0399}},         {0x1FC2, {0x1FCA, 0x0399}},
    {0x1FC3, {0x0397, 0x0399}},         {0x1FC4, {0x0389, 0x0399}},
    {0x1FC6, {0x0397, 0x0342}},         {0x1FC7, {0x0397, 0x0342, 0x0399}},
    {0x1FCC, {0x0397, 0x0399}},         {0x1FD2, {0x0399, 0x0308, 0x0300}},
    {0x1FD3, {0x0399, 0x0308, 0x0301}}, {0x1FD6, {0x0399, 0x0342}},
    {0x1FD7, {0x0399, 0x0308, 0x0342}}, {0x1FE2, {0x03A5, 0x0308, 0x0300}},
    {0x1FE3, {0x03A5, 0x0308, 0x0301}}, {0x1FE4, {0x03A1, 0x0313}},
    {0x1FE6, {0x03A5, 0x0342}},         {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0399}},         {0x1FF3, {0x03A9, 0x0399}},
    {0x1FF4, {0x038F, 0x0399}},         {0x1FF6, {0x03A9, 0x0342}},
    {0x1FF7, {0x03A9, 0x0342, 0x0399}}, {0x1FFC, {0x03A9, 0x0399}},
    {0xFB00, {0x0046, 0x0046}},         {0xFB01, {0x0046, 0x0049}},
    {0xFB02, {0x0046, 0x004C}},         {0xFB03, {0x0046, 0x0046, 0x0049}},
    {0xFB04, {0x0046, 0x0046, 0x004C}}, {0xFB05, {0x0053, 0x0054}},
    {0xFB06, {0x0053, 0x0054}},         {0xFB13, {0x0544, 0x0546}},
    {0xFB14, {0x0544, 0x0535}},         {0xFB15, {0x0544, 0x053B}},
    {0xFB16, {0x054E, 0x0546}},         {0xFB17, {0x0544, 0x053D}},
};

void append_mapping(std::string& out, const MultiMap& m) {
    for (const char32_t c : m.to)
        if (c != 0) append_cp(out, c);
}

const MultiMap* find_upper_special(char32_t cp) {
    // Finds the first entry not below `cp`, which need not be equal: "a" (U+0061) lands on U+00DF
    // and gives null.
    const auto it = std::lower_bound(std::begin(UPPER_SPECIAL), std::end(UPPER_SPECIAL), cp,
                                     [](const MultiMap& m, char32_t c) { return m.cp < c; });
    return it != std::end(UPPER_SPECIAL) && it->cp == cp ? it : nullptr;
}

// The Unicode properties Cased and Case_Ignorable, which decide whether a
// capital sigma lower-cases to the final form.
bool is_cased(char32_t cp) {
    // Comes first so that the marker is never passed to utf8proc as a code point.
    if (cp == INVALID) return false;
    // Cased letters without a case mapping: the ordinal indicators and the
    // squared and negative-circled Latin capitals.
    if (cp == 0xAA || cp == 0xBA || (cp >= 0x1F130 && cp <= 0x1F149) || (cp >= 0x1F150 && cp <= 0x1F169) ||
        (cp >= 0x1F170 && cp <= 0x1F189))
        return true;
    const auto c = static_cast<utf8proc_int32_t>(cp);
    switch (utf8proc_category(c)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
            return true;
        default:
            // Catches characters that are not letters by category but do have case, such as the
            // Roman numeral U+2160, whose lower case is U+2170.
            return utf8proc_tolower(c) != c || utf8proc_toupper(c) != c;
    }
}

bool is_case_ignorable(char32_t cp) {
    // Punctuation that can stand within a word, such as the apostrophe; the category test below
    // would not accept it.
    switch (cp) {
        case 0x0027:
        case 0x002E:
        case 0x003A:
        case 0x00B7:
        case 0x0387:
        case 0x055F:
        case 0x05F4:
        case 0x2018:
        case 0x2019:
        case 0x2024:
        case 0x2027:
        case 0xFE13:
        case 0xFE52:
        case 0xFE55:
        case 0xFF07:
        case 0xFF0E:
        case 0xFF1A:
            return true;
        default:
            break;
    }
    if (cp == INVALID) return false;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK:
            return true;
        default:
            return false;
    }
}

// Capital sigma at byte `i` becomes final sigma when a cased letter precedes
// it and none follows (case-ignorable characters skipped on both sides).
bool final_sigma_at(std::string_view s, std::size_t i, std::size_t len) {
    std::size_t j = i;
    // Stays INVALID unless the walk back stops at a character that is not ignorable. Reaching the
    // start of the text therefore counts as no cased letter before, and a sigma alone becomes the
    // ordinary small one.
    char32_t before = INVALID;
    while (j > 0) {
        j = prev_start(s, j);
        before = decode_at(s, j).cp;
        if (!is_case_ignorable(before)) break;
        before = INVALID;
    }
    if (!is_cased(before)) return false;
    for (std::size_t k = i + len; k < s.size();) {
        const auto d = decode_at(s, k);
        // The first character that is not ignorable decides. A malformed byte is neither ignorable
        // nor cased, so it ends the word like a space does.
        if (!is_case_ignorable(d.cp)) return !is_cased(d.cp);
        k += d.len;
    }
    // Only ignorable characters, or none, follow up to the end: the last sigma of "ΟΔΟΣ" becomes
    // "ς".
    return true;
}

// Calls `fn` with the output, the code point, its byte offset and its length. The offset lets a
// mapping look at the neighbours in `s`, as the sigma rule needs. The output may outgrow the
// reserved size.
template <class Fn>
std::string map_each(std::string_view s, Fn&& fn) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto d = decode_at(s, i);
        if (d.cp == INVALID)
            out.push_back(s[i]);
        else
            fn(out, d.cp, i, d.len);
        i += d.len;
    }
    return out;
}

// Byte offset of the first character that is not white space, or the size when there is none. A
// malformed byte is not white space and stops it.
std::size_t lstrip_end(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto d = decode_at(s, i);
        if (!is_space_cp(d.cp)) break;
        i += d.len;
    }
    return i;
}

// Byte offset just after the last character that is not white space, or 0 when there is none.
// Walking by prev_start keeps a multi-byte space such as U+3000 whole.
std::size_t rstrip_end(std::string_view s) {
    std::size_t i = s.size();
    while (i > 0) {
        const std::size_t j = prev_start(s, i);
        if (!is_space_cp(decode_at(s, j).cp)) break;
        i = j;
    }
    return i;
}

}  // namespace

// A Latin-1 byte is its own code point, so no input can fail. Those from 0x80 up take two bytes:
// 0xFF becomes C3 BF.
std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The quick ASCII pass settles the common case; otherwise only non-ASCII characters are decoded.
// utf8proc also refuses surrogates and overlong forms. This is the check Regex::found expects
// before known_valid_utf8 is set.
bool valid_utf8(std::string_view s) {
    if (all_ascii(s)) return true;
    for (std::size_t i = 0; i < s.size();) {
        if (is_ascii(s[i])) {
            ++i;
            continue;
        }
        const auto d = decode_at(s, i);
        if (d.cp == INVALID) return false;
        i += d.len;
    }
    return true;
}

// A malformed byte counts as one: the bytes 61 FF C3 A9 have length 3.
std::size_t cp_len(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += decode_at(s, i).len) ++n;
    return n;
}

// True for empty text, so a caller that needs at least one character must test for that itself.
bool only_ascii_alnum(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// Cuts between characters, never inside one: two code points of "aéb" are three bytes. A larger
// `n` than the text has returns all of it.
std::string cp_prefix(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (; i < s.size() && n > 0; --n) i += decode_at(s, i).len;
    return std::string(s.substr(0, i));
}

std::string py_lower(std::string_view s) {
    // When a non-ASCII byte turns up, the partly wrong `out` is dropped and the mapping starts
    // again from `s`.
    if (std::string out; ascii_mapped(s, 'A', 'Z', 'a' - 'A', out)) return out;
    return map_each(s, [&](std::string& out, char32_t cp, std::size_t i, std::size_t len) {
        if (cp == 0x0130) {  // İ: the one full lower-case mapping longer than one code point
            // A plain "i" followed by U+0307, the combining dot above, written as its two bytes.
            out += "i\xCC\x87";
        } else if (cp == 0x03A3) {
            // U+03C2 is the final form and U+03C3 the ordinary one; the choice depends on the text
            // around byte `i`.
            append_cp(out, final_sigma_at(s, i, len) ? 0x03C2 : 0x03C3);
        } else {
            append_cp(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
        }
    });
}

std::string py_upper(std::string_view s) {
    if (std::string out; ascii_mapped(s, 'a', 'z', 'A' - 'a', out)) return out;
    return map_each(s, [](std::string& out, char32_t cp, std::size_t, std::size_t) {
        // The table goes first because utf8proc_toupper can return only one code point and would
        // lose the rest of a longer mapping.
        if (const auto* special = find_upper_special(cp))
            append_mapping(out, *special);
        else
            append_cp(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
    });
}

// Folds for comparison without regard to case, which goes further than lower case: "Maße" becomes
// "masse". The result is not meant for display.
std::string py_casefold(std::string_view s) {
    return map_each(s, [](std::string& out, char32_t cp, std::size_t, std::size_t) {
        // Full case folding of one code point, without any normalisation;
        // the longest folding is three code points.
        utf8proc_int32_t buf[8];
        // utf8proc asks for this as state for finding grapheme boundaries, which are not requested
        // here.
        int boundclass = 0;
        const auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), buf, 8, UTF8PROC_CASEFOLD,
                                               &boundclass);
        // `n` is the count utf8proc needs, which could exceed the buffer, hence the second bound.
        // A negative `n` is an error and adds nothing.
        for (utf8proc_ssize_t k = 0; k < n && k < 8; ++k) append_cp(out, static_cast<char32_t>(buf[k]));
    });
}

bool is_space_cp(char32_t cp) {
    // Python's str.isspace(): Unicode White_Space plus the four ASCII
    // separators U+001C..U+001F.
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // The run of typographic spaces from U+2000 to U+200A. INVALID also arrives here and
            // gives false.
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string py_strip(std::string_view s) {
    const std::size_t b = lstrip_end(s);
    // The right end is measured from `b`, so it serves directly as the length: "  a " has `b` 2,
    // and the rest "a " gives 1. Text of only white space leaves an empty rest.
    return std::string(s.substr(b, rstrip_end(s.substr(b))));
}

std::string py_lstrip(std::string_view s) {
    return std::string(s.substr(lstrip_end(s)));
}

std::string py_rstrip(std::string_view s) {
    return std::string(s.substr(0, rstrip_end(s)));
}

// `chars` is a set of code points, not a prefix or suffix: "xy" strips any mixture of the two from
// both ends. An empty set strips nothing.
std::string py_strip_chars(std::string_view s, std::string_view chars) {
    std::vector<char32_t> set;
    for (std::size_t i = 0; i < chars.size();) {
        const auto d = decode_at(chars, i);
        // Malformed bytes are left out, so INVALID is never in the set and a malformed byte in `s`
        // stops the stripping.
        if (d.cp != INVALID) set.push_back(d.cp);
        i += d.len;
    }
    const auto in_set = [&](char32_t cp) { return std::find(set.begin(), set.end(), cp) != set.end(); };
    std::size_t b = 0;
    while (b < s.size()) {
        const auto d = decode_at(s, b);
        if (!in_set(d.cp)) break;
        b += d.len;
    }
    std::size_t e = s.size();
    // Stopping at `b` keeps the two ends from crossing when every character is in the set.
    while (e > b) {
        const std::size_t j = prev_start(s, e);
        if (!in_set(decode_at(s, j).cp)) break;
        e = j;
    }
    return std::string(s.substr(b, e - b));
}

// Runs of white space count as one separator and the ends give no empty parts: "  a b " yields "a"
// and "b", and blank text yields nothing.
std::vector<std::string> py_split(std::string_view s) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < s.size()) {
        i += lstrip_end(s.substr(i));
        // Trailing white space ends here, before an empty part could be added.
        if (i == s.size()) break;
        const std::size_t b = i;
        while (i < s.size()) {
            const auto d = decode_at(s, i);
            if (is_space_cp(d.cp)) break;
            i += d.len;
        }
        parts.emplace_back(s.substr(b, i - b));
    }
    return parts;
}

// Unlike the form without a separator, this keeps empty parts: "a,,b" gives "a", "", "b". A
// negative `maxsplit` sets no limit and 0 returns the whole text as one part.
std::vector<std::string> py_split(std::string_view s, std::string_view sep, int maxsplit) {
    // An empty separator would be found at `b` without moving it, so an unlimited split would
    // never end.
    if (sep.empty()) throw std::invalid_argument("empty separator");
    std::vector<std::string> parts;
    std::size_t b = 0;
    for (int n = 0; maxsplit < 0 || n < maxsplit; ++n) {
        // Searching bytes is enough: in valid UTF-8, a valid separator can only match at the start
        // of a character.
        const std::size_t at = s.find(sep, b);
        if (at == std::string_view::npos) break;
        parts.emplace_back(s.substr(b, at - b));
        b = at + sep.size();
    }
    parts.emplace_back(s.substr(b));
    return parts;
}

std::vector<std::string> py_splitlines(std::string_view s) {
    std::vector<std::string> lines;
    std::size_t b = 0, i = 0;
    while (i < s.size()) {
        const auto d = decode_at(s, i);
        const char32_t c = d.cp;
        // Not the same set as is_space_cp: U+001F is white space there but does not end a line
        // here.
        const bool brk = c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || (c >= 0x1c && c <= 0x1e) ||
                         c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!brk) {
            i += d.len;
            continue;
        }
        lines.emplace_back(s.substr(b, i - b));
        i += d.len;
        // A carriage return and the newline after it are one break, so "a\r\nb" has two lines and
        // no empty one between.
        if (c == U'\r' && i < s.size() && s[i] == '\n') ++i;
        b = i;
    }
    // Text after the last break is a line, but a break at the very end starts no new one: "a\n"
    // gives just "a", and empty text gives no lines.
    if (b < s.size()) lines.emplace_back(s.substr(b));
    return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.starts_with(prefix);
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.ends_with(suffix);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The separator goes only between parts, so an empty list gives "" and a single part comes
        // back unchanged.
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

}  // namespace velmora
