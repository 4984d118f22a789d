// Expected values below were produced by Python 3.11's str methods.
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Parts = std::vector<std::string>;

// The name generator for the four parameter structs below. GoogleTest accepts only unique names
// made of letters, digits and underscores, so new cases must keep to that.
const auto case_name = [](const auto& info) { return std::string(info.param.name); };

// The three results are stored separately because none follows from another: ß stays ß in lower
// case, becomes SS in upper case and ss when folded.
struct CaseCase {
    const char* name;
    const char* text;
    const char* lower;
    const char* upper;
    const char* casefold;
};

class TextCase : public ::testing::TestWithParam<CaseCase> {};

TEST_P(TextCase, MapsLikePython) {
    const auto& c = GetParam();
    EXPECT_EQ(py_lower(c.text), c.lower);
    EXPECT_EQ(py_upper(c.text), c.upper);
    EXPECT_EQ(py_casefold(c.text), c.casefold);
}

// Several rows change length or depend on context. İ lowers to two code points, i and U+0307. Σ
// lowers to ς at the end of a word but to σ before a letter or when alone, while folding gives σ
// in both places. The Kelvin sign lowers to a plain k, yet upper case leaves it as it is.
INSTANTIATE_TEST_SUITE_P(
    Text, TextCase,
    ::testing::Values(
        CaseCase{"ascii", "Hello World", "hello world", "HELLO WORLD", "hello world"},
        CaseCase{"cyrillic", "Модель ЁЖ", "модель ёж", "МОДЕЛЬ ЁЖ", "модель ёж"},
        CaseCase{"german_sharp_s", "Straße", "straße", "STRASSE", "strasse"},
        CaseCase{"turkish_dotted_I", "İstanbul", "i\u0307stanbul", "İSTANBUL", "i\u0307stanbul"},
        CaseCase{"turkish_dotless_i", "ıI", "ıi", "II", "ıi"},
        CaseCase{"greek_final_sigma", "ΟΔΥΣΣΕΥΣ ΣΑ", "οδυσσευς σα", "ΟΔΥΣΣΕΥΣ ΣΑ", "οδυσσευσ σα"},
        CaseCase{"greek_sigma_alone", "Σ", "σ", "Σ", "σ"},
        CaseCase{"ligature", "ﬁne ﬂow", "ﬁne ﬂow", "FINE FLOW", "fine flow"},
        CaseCase{"emoji", "😀 Ok", "😀 ok", "😀 OK", "😀 ok"}, CaseCase{"armenian", "և", "և", "ԵՒ", "եւ"},
        CaseCase{"kelvin_sign", "\u212a", "k", "\u212a", "k"}),
    case_name);

// A broken sequence must not swallow the character after it. In the first line \xc3 announces a
// two-byte character, but the next byte starts Б, so \xc3 is copied alone and Б is still lowered.
TEST(Text, InvalidBytesPassThroughCaseMapping) {
    EXPECT_EQ(py_lower("A\xff\xc3Б"), "a\xff\xc3б");
    EXPECT_EQ(py_upper("a\x80ß"), "A\x80SS");
    EXPECT_EQ(py_casefold("\xe2\x82Ä"), "\xe2\x82ä");
}

struct StripCase {
    const char* name;
    const char* text;
    const char* strip;
    const char* lstrip;
    const char* rstrip;
    Parts split;
};

class TextStrip : public ::testing::TestWithParam<StripCase> {};

TEST_P(TextStrip, StripsAndSplitsLikePython) {
    const auto& c = GetParam();
    EXPECT_EQ(py_strip(c.text), c.strip);
    EXPECT_EQ(py_lstrip(c.text), c.lstrip);
    EXPECT_EQ(py_rstrip(c.text), c.rstrip);
    // Without a separator, runs of white space act as one break and give no empty parts, so blank
    // text yields an empty list.
    EXPECT_EQ(py_split(c.text), c.split);
}

// White space here is the Unicode set that Python uses: it includes U+0085, the no-break space and
// the separators \x1c to \x1f, but not the zero-width space U+200B, which therefore survives at
// both ends.
INSTANTIATE_TEST_SUITE_P(
    Text, TextStrip,
    ::testing::Values(StripCase{"ascii_blanks", " \t a b \n", "a b", "a b \n", " \t a b", {"a", "b"}},
                      StripCase{
                          "nbsp_ideographic", "\u00a0\u3000x\u2003", "x", "x\u2003", "\u00a0\u3000x", {"x"}},
                      StripCase{"file_separators", "\x1c\x1d\x1ex\x1f", "x", "x\x1f", "\x1c\x1d\x1ex", {"x"}},
                      StripCase{"zero_width_kept",
                                "\u200bx\u200b",
                                "\u200bx\u200b",
                                "\u200bx\u200b",
                                "\u200bx\u200b",
                                {"\u200bx\u200b"}},
                      StripCase{"nel", "\u0085x\u0085", "x", "x\u0085", "\u0085x", {"x"}},
                      StripCase{"empty", "", "", "", "", {}},
                      StripCase{"only_space", "  \u3000 ", "", "", "", {}}),
    case_name);

struct Utf8Case {
    const char* name;
    // A std::string rather than a C string, because the nul_byte case carries a zero byte inside
    // its text.
    std::string text;
    bool valid;
    std::size_t length;
};

class TextUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(TextUtf8, ValidatesAndCounts) {
    const auto& c = GetParam();
    EXPECT_EQ(valid_utf8(c.text), c.valid);
    EXPECT_EQ(cp_len(c.text), c.length);
}

// Length is defined for invalid text too: every byte that belongs to no valid character counts as
// one. The truncated case is x, \xe2 and \x82, hence 3, and the surrogate's three bytes count as
// 3, not as one character.
INSTANTIATE_TEST_SUITE_P(Text, TextUtf8,
                         ::testing::Values(Utf8Case{"empty", "", true, 0}, Utf8Case{"mixed", "a😀é", true, 3},
                                           Utf8Case{"nul_byte", std::string("a\0b", 3), true, 3},
                                           Utf8Case{"overlong_nul", "\xc0\x80", false, 2},
                                           Utf8Case{"surrogate", "\xed\xa0\x80", false, 3},
                                           Utf8Case{"beyond_10ffff", "\xf4\x90\x80\x80", false, 4},
                                           Utf8Case{"truncated", "x\xe2\x82", false, 3},
                                           Utf8Case{"stray_continuation", "\x80й", false, 2}),
                         case_name);

TEST(Text, CodePointPrefix) {
    EXPECT_EQ(cp_prefix("a😀é", 2), "a😀");
    EXPECT_EQ(cp_prefix("a😀é", 0), "");
    EXPECT_EQ(cp_prefix("ab", 5), "ab");
    // The literal is split because a and b are hex digits and would otherwise extend the \xfe
    // escape. The two bad bytes take one unit each, which leaves room for one letter.
    EXPECT_EQ(cp_prefix("\xff\xfe"
                        "ab",
                        3),
              "\xff\xfe"
              "a");
}

TEST(Text, StripChars) {
    // The second argument is a set of characters, not a prefix or suffix: x and y are removed from
    // both ends in whatever order they occur.
    EXPECT_EQ(py_strip_chars("xxhixyx", "xy"), "hi");
    EXPECT_EQ(py_strip_chars("«текст»", "«»"), "текст");
    EXPECT_EQ(py_strip_chars("😀a😀", "😀"), "a");
    // An empty set strips nothing; it does not fall back to white space.
    EXPECT_EQ(py_strip_chars("abc", ""), "abc");
    // Stripping a multi-byte character never leaves half of another.
    EXPECT_EQ(py_strip_chars("éa", "\xa9"), "éa");
}

struct SplitCase {
    const char* name;
    const char* text;
    const char* sep;
    // Limits the number of cuts, not of parts, so 1 gives at most two parts; -1 means no limit.
    int maxsplit;
    Parts expected;
};

class TextSplitSep : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TextSplitSep, SplitsLikePython) {
    const auto& c = GetParam();
    EXPECT_EQ(py_split(c.text, c.sep, c.maxsplit), c.expected);
}

// With a separator, empty parts are kept, and empty text gives one empty part instead of none. In
// the cyrillic row the separator starts with a blank, so the first мир does not match and the text
// is cut once, at its end.
INSTANTIATE_TEST_SUITE_P(Text, TextSplitSep,
                         ::testing::Values(SplitCase{"all", "a,b,,c", ",", -1, {"a", "b", "", "c"}},
                                           SplitCase{"maxsplit_one", "a,b,,c", ",", 1, {"a", "b,,c"}},
                                           SplitCase{"maxsplit_zero", "x,y", ",", 0, {"x,y"}},
                                           SplitCase{"empty_text", "", ",", -1, {""}},
                                           SplitCase{"long_separator", "a::b::", "::", -1, {"a", "b", ""}},
                                           SplitCase{"cyrillic", "мир да мир", " мир", -1, {"мир да", ""}}),
                         case_name);

TEST(Text, SplitRefusesEmptySeparator) {
    EXPECT_THROW(py_split("abc", ""), std::invalid_argument);
}

// The points sit at the edges of the set: 0x08 is outside and 0x09 inside, 0x200A inside and
// 0x200B outside.
TEST(Text, WhiteSpaceSetIsPythons) {
    for (const char32_t cp :
         {0x09, 0x1C, 0x1F, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x202F, 0x3000})
        EXPECT_TRUE(is_space_cp(cp)) << std::hex << static_cast<unsigned>(cp);
    for (const char32_t cp : {0x08, 0x200B, 0x180E, 0xFEFF, 0x2060, 0x41})
        EXPECT_FALSE(is_space_cp(cp)) << std::hex << static_cast<unsigned>(cp);
}

TEST(Text, JoinAndAffixes) {
    EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(join({}, ","), "");
    EXPECT_TRUE(starts_with("модель", "мод"));
    // The suffix is longer than the text, so a comparison that counts back from the end must check
    // the lengths first.
    EXPECT_FALSE(ends_with("a", "ba"));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(Text, SplitLinesLikePython) {
    using V = std::vector<std::string>;
    EXPECT_EQ(py_splitlines(""), V{});
    // \r\n is one break, not two. The parentheses keep the macro from splitting its arguments at
    // the commas inside the braces.
    EXPECT_EQ(py_splitlines("a\nb\r\nc\rd"), (V{"a", "b", "c", "d"}));
    // A break ends a line rather than starting one, so the final \n adds no empty part, while the
    // doubled \n does.
    EXPECT_EQ(py_splitlines("a\n\nb\n"), (V{"a", "", "b"}));
    // The literals are cut after some escapes because the letters d, e and f would be read as
    // further hex digits.
    EXPECT_EQ(py_splitlines("a\vb\fc\x1c" "d\xC2\x85" "e\xE2\x80\xA8" "f\xE2\x80\xA9g"),
              (V{"a", "b", "c", "d", "e", "f", "g"}));
    // One break with nothing before it is one empty line, unlike the empty text above, which has
    // no lines.
    EXPECT_EQ(py_splitlines("\r\n"), V{""});
}

}  // namespace
}  // namespace velmora
