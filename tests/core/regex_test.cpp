// Expected values below were produced by Python 3.11's re module.
#include "core/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// Shared by the suites whose case struct has a name field. The names become part of the test
// names, so they must be unique within a table and use only letters, digits and underscores.
const auto case_name = [](const auto& info) { return std::string(info.param.name); };

struct FindCase {
    const char* name;
    // One of search, match or fullmatch. Another word would call nothing and leave the result
    // empty.
    std::string_view op;
    const char* pattern;
    unsigned flags;
    const char* text;
    std::optional<std::string> expected;  // group 0, or no match
};

class RegexFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(RegexFind, MatchesLikePython) {
    const auto& c = GetParam();
    const Regex re(c.pattern, c.flags);
    std::optional<Match> m;
    if (c.op == "search") m = re.search(c.text);
    if (c.op == "match") m = re.match(c.text);
    if (c.op == "fullmatch") m = re.fullmatch(c.text);
    // Stops here when one side has a match and the other has none, so the check below compares two
    // real values.
    ASSERT_EQ(m.has_value(), c.expected.has_value());
    if (m) {
        EXPECT_EQ(m->group(0), c.expected);
    }
}

// Picks places where Python differs from PCRE2 or is easy to get wrong. In Python \Z means the
// very end, while PCRE2 also lets it match before a final newline, as $ does. The fullmatch of
// a|ab has to back out of the shorter "a" to cover "ab". Without the ASCII flag, \w, \d, \s and \b
// go by Unicode, so Cyrillic letters count as word characters. The lazy_block cases cut out one
// section, up to the next line that starts with a bracket or to the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Regex, RegexFind,
    ::testing::Values(
        FindCase{"search_anywhere", "search", "b+", Regex::NONE, "abbbc", "bbb"},
        FindCase{"match_needs_start", "match", "b+", Regex::NONE, "abbbc", std::nullopt},
        FindCase{"match_prefix", "match", "a\\w", Regex::NONE, "abc", "ab"},
        FindCase{"fullmatch_whole", "fullmatch", "a\\w*", Regex::NONE, "abc", "abc"},
        FindCase{"fullmatch_not_prefix", "fullmatch", "ab", Regex::NONE, "abc", std::nullopt},
        FindCase{"fullmatch_alternation", "fullmatch", "a|ab", Regex::NONE, "ab", "ab"},
        FindCase{"dollar_before_final_newline", "search", "a$", Regex::NONE, "a\n", "a"},
        FindCase{"backslash_Z_end_only", "search", "a\\Z", Regex::NONE, "a\n", std::nullopt},
        FindCase{"backslash_Z_at_end", "search", "a\\Z", Regex::NONE, "xa", "a"},
        FindCase{"ignorecase_cyrillic", "search", "модель", Regex::IGNORECASE, "Новая МОДЕЛЬ", "МОДЕЛЬ"},
        FindCase{"ignorecase_off", "search", "модель", Regex::NONE, "Новая МОДЕЛЬ", std::nullopt},
        FindCase{"multiline_caret", "search", "^b", Regex::MULTILINE, "a\nb", "b"},
        FindCase{"caret_without_multiline", "search", "^b", Regex::NONE, "a\nb", std::nullopt},
        FindCase{"dot_skips_newline", "search", "a.b", Regex::NONE, "a\nb", std::nullopt},
        FindCase{"dotall", "search", "a.b", Regex::DOTALL, "a\nb", "a\nb"},
        FindCase{"verbose", "search", "a b  # comment\n c", Regex::VERBOSE, "abc", "abc"},
        FindCase{"word_unicode", "search", "\\w+", Regex::NONE, "-привет-", "привет"},
        FindCase{"word_ascii", "search", "\\w+", Regex::ASCII, "-привет-x", "x"},
        FindCase{"digit_unicode", "search", "\\d+", Regex::NONE, "x٣٤y", "٣٤"},
        FindCase{"digit_ascii", "search", "\\d+", Regex::ASCII, "x٣٤y", std::nullopt},
        FindCase{"space_nbsp", "search", "a\\sb", Regex::NONE, "a\u00a0b", "a\u00a0b"},
        FindCase{"space_ideographic", "search", "a\\sb", Regex::NONE, "a\u3000b", "a\u3000b"},
        FindCase{"boundary_unicode", "search", "\\bzit\\b", Regex::NONE, "мзит zit", "zit"},
        FindCase{"boundary_before_cyrillic", "search", "\\bрtx", Regex::NONE, "артх рtx", "рtx"},
        FindCase{"named_backref", "search", "(?P<q>['\\\"]).*?(?P=q)", Regex::NONE, "say 'hi' now", "'hi'"},
        FindCase{"lookahead", "search", "flux(?!2)\\w*", Regex::NONE, "flux2 fluxdev", "fluxdev"},
        FindCase{"unicode_escape", "search", "[\\u4e00-\\u9fff]+", Regex::NONE, "ab汉字cd", "汉字"},
        FindCase{"emoji_dot", "fullmatch", "a.b", Regex::NONE, "a😀b", "a😀b"},
        FindCase{"lazy_block", "search", "(?ms)^\\[s\\][ \\t]*\\n.*?(?=^\\[|\\Z)", Regex::NONE,
                 "x\n[s]\nk=1\n[t]\n", "[s]\nk=1\n"},
        FindCase{"lazy_block_to_end", "search", "(?ms)^\\[s\\][ \\t]*\\n.*?(?=^\\[|\\Z)", Regex::NONE,
                 "[s]\nk=1\n", "[s]\nk=1\n"}),
    case_name);

struct SubCase {
    const char* name;
    const char* pattern;
    const char* repl;
    const char* text;
    const char* expected;
};

// Compiles without flags, so a case that needs one writes it in the pattern, as (?m)^ does.
class RegexSub : public ::testing::TestWithParam<SubCase> {};

TEST_P(RegexSub, ReplacesLikePython) {
    const auto& c = GetParam();
    EXPECT_EQ(Regex(c.pattern).sub(c.repl, c.text), c.expected);
}

// An empty match may directly follow a non-empty one: x* on "abxd" matches at 0, at 1, the x, then
// emptily before d and at the end, giving -a-b--d-. Empty matches step by whole characters, so an
// emoji is not cut in two. In templates \11 is group 11, \g<1>0 is group 1 and then a zero, and
// \101 is octal for A. A (?m)^ must also match after the last newline, where PCRE2 by default does
// not.
INSTANTIATE_TEST_SUITE_P(
    Regex, RegexSub,
    ::testing::Values(
        SubCase{"empty_pattern", "", "-", "abc", "-a-b-c-"},
        SubCase{"star_after_match", "x*", "-", "abxd", "-a-b--d-"},
        SubCase{"empty_advances_by_code_point", "", "-", "мир😀", "-м-и-р-😀-"},
        SubCase{"alternation_empty", "a|", "X", "baac", "XbXXXcX"},
        SubCase{"word_boundary", "\\b", "|", "ab cd", "|ab| |cd|"},
        SubCase{"swap_groups", "(\\w+) (\\w+)", "\\2 \\1", "hello world", "world hello"},
        SubCase{"named_template", "(?P<k>\\w+)=(?P<v>\\w+)", "\\g<v>:\\g<k>", "a=1, b=2", "1:a, 2:b"},
        SubCase{"g_number_then_digit", "(a)", "\\g<1>0", "xa", "xa0"},
        SubCase{"whole_match", "\\d+", "<\\g<0>>", "a12b3", "a<12>b<3>"},
        SubCase{"unmatched_group_empty", "(a)|b", "[\\1]", "ab", "[a][]"},
        SubCase{"escapes", ",", "\\n\\t\\\\", "a,b", "a\n\t\\b"},
        SubCase{"unknown_escape_kept", "x", "\\&\\-", "x", "\\&\\-"},
        SubCase{"octal", "x", "\\101\\141", "x", "Aa"},
        SubCase{"two_digit_group", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", "\\11\\1", "abcdefghijk", "ka"},
        SubCase{"dollar_end_twice", "$", "!", "a\n", "a!\n!"},
        SubCase{"multiline_caret_after_final_newline", "(?m)^", ">", "a\nb\n", ">a\n>b\n>"},
        SubCase{"trim_blanks", "\\s+", " ", "  a \u3000 b  ", " a b "},
        SubCase{"tag_to_blank", "<[^>]+>", " ", "a<b>c</b>d", "a c d"}),
    case_name);

struct SplitCase {
    const char* name;
    const char* pattern;
    const char* text;
    // 0 sets no limit. With 2, "a, b, c, d" is cut twice and the last piece keeps "c, d".
    std::size_t maxsplit;
    std::vector<std::string> expected;
};

class RegexSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(RegexSplit, SplitsLikePython) {
    const auto& c = GetParam();
    EXPECT_EQ(Regex(c.pattern).split(c.text, c.maxsplit), c.expected);
}

// Text caught by a group is placed between the pieces. Separators at the edges leave empty pieces,
// so "," alone gives two. Empty matches cut as well: x* on "axbc" matches at 0, the x, and emptily
// before b, before c and at the end, which yields "", a, "", b, c, "".
INSTANTIATE_TEST_SUITE_P(
    Regex, RegexSplit,
    ::testing::Values(
        SplitCase{"non_word", "\\W+", "Words, words, words.", 0, {"Words", "words", "words", ""}},
        SplitCase{"with_group", "(\\W+)", "Words, words.", 0, {"Words", ", ", "words", ".", ""}},
        SplitCase{"maxsplit", "\\W+", "a, b, c, d", 2, {"a", "b", "c, d"}},
        SplitCase{"empty_matches", "x*", "axbc", 0, {"", "a", "", "b", "c", ""}},
        SplitCase{"boundary", "\\b", "a b", 0, {"", "a", " ", "b", ""}},
        SplitCase{"leading_separator", ",", ",", 0, {"", ""}},
        SplitCase{"cyrillic_empty", "", "да", 0, {"", "д", "а", ""}},
        SplitCase{"no_match", "\\d", "abc", 0, {"abc"}}),
    case_name);

// Lists the matches as pairs of start and end, the end being one past the last matched position,
// so an empty match has two equal numbers.
std::vector<std::pair<std::size_t, std::size_t>> spans_of(const Regex& re, std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const auto& m : re.finditer(text)) spans.emplace_back(m.start(), m.end());
    return spans;
}

TEST(Regex, FinditerEmptyMatchesLikePython) {
    using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
    // The empty match at 3 comes straight after "12", which ended there, and the one at 4 sits at
    // the end of the text.
    EXPECT_EQ(spans_of(Regex(R"(\d*)"), "a12b"), (Spans{{0, 0}, {1, 3}, {3, 3}, {4, 4}}));
    EXPECT_EQ(spans_of(Regex(""), ""), (Spans{{0, 0}}));
    // After an empty match, a non-empty one may start at the same place.
    EXPECT_EQ(spans_of(Regex("(?=a)|a"), "aa"), (Spans{{0, 0}, {0, 1}, {1, 1}, {1, 2}}));
}

TEST(Regex, GroupsAndNames) {
    const Regex re(R"((?P<family>[a-z]+)(?:-(?P<ver>\d+))?)");
    const auto m = re.search("model: flux");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->named("family"), "model");
    // The optional part found no dash and digits after "model". A group that took no part has no
    // value, and its span starts at npos.
    EXPECT_EQ(m->named("ver"), std::nullopt);
    EXPECT_EQ(m->spans[2].first, std::string::npos);
    // A name the pattern does not have is an error, whereas a group number that is too high, such
    // as 9 further down, just gives no value.
    EXPECT_THROW((void)m->named("nope"), RegexError);
    const auto n = re.search("sd-15", 0);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->group(2), "15");
    EXPECT_EQ(n->group(9), std::nullopt);
    // The second argument is where the search starts: from 2 only " cd" is left. A start past the
    // end of the text finds nothing and does not throw.
    EXPECT_EQ(re.search("ab cd", 2)->group(0), "cd");
    EXPECT_EQ(re.search("ab", 10), std::nullopt);
}

TEST(Regex, FoundAgreesWithSearch) {
    const Regex groups(R"((a)(b)?(c))");
    // Covers a match after other text, one with the optional group, a near miss, the empty text,
    // and a match behind a character of two bytes.
    for (const char* text : {"xxac", "abc", "ab", "", "\u00e9ac"})
        EXPECT_EQ(groups.found(text), groups.search(text).has_value()) << text;
    EXPECT_TRUE(Regex(R"(\bxl\b)").found("juggernaut-xl"));
    // The Cyrillic letter before x is a word character, so there is no boundary between them.
    EXPECT_FALSE(Regex(R"(\bxl\b)").found("модельxl"));
    // FF cannot occur in UTF-8. The call must report this and not answer false, which would look
    // like an ordinary miss.
    EXPECT_THROW((void)groups.found("\xff"), RegexError);
}

TEST(Regex, SubCountAndFunction) {
    const Regex re(R"(\d+)");
    // The third argument limits the replacements, counted from the left, so the 3 stays.
    EXPECT_EQ(re.sub("#", "1 2 3", 2), "# # 3");
    // The function is called with the match and its result takes the place of the matched text.
    // Group 0 is set in any match, so it can be read without a check.
    EXPECT_EQ(re.sub([](const Match& m) { return "<" + *m.group(0) + ">"; }, "a1b22"), "a<1>b<22>");
}

// Python gives None for a group that took no part in a split match; the
// C++ result holds "" there.
TEST(Regex, SplitUnmatchedGroupIsEmpty) {
    // The cut at b leaves the group unset and adds "", while the cut at a adds "a": x, "", y, a,
    // z.
    EXPECT_EQ(Regex("(a)|b").split("xbyaz"), (std::vector<std::string>{"x", "", "y", "a", "z"}));
}

struct ErrorCase {
    const char* name;
    const char* pattern;
    const char* repl;  // nullptr: the pattern itself is invalid
};

class RegexErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RegexErrors, Throw) {
    const auto& c = GetParam();
    // A bad pattern fails when the Regex is built. In the template cases the pattern is valid, and
    // the error comes from sub reading the replacement.
    if (!c.repl) {
        EXPECT_THROW(Regex{c.pattern}, RegexError);
    } else {
        EXPECT_THROW((void)Regex(c.pattern).sub(c.repl, "no match here"), RegexError);
    }
}

// The template cases are a group number and a name the pattern lacks, a \g< without its closing
// bracket, an unknown escape with a letter, and a backslash with nothing after it. An unknown
// escape with punctuation, such as \&, is kept as it stands in the RegexSub cases.
INSTANTIATE_TEST_SUITE_P(Regex, RegexErrors,
                         ::testing::Values(ErrorCase{"unbalanced_paren", "(a", nullptr},
                                           ErrorCase{"bad_class", "[z-a]", nullptr},
                                           ErrorCase{"nothing_to_repeat", "*a", nullptr},
                                           ErrorCase{"template_bad_group", "(a)", R"(\2)"},
                                           ErrorCase{"template_unknown_name", "(?P<x>a)", R"(\g<y>)"},
                                           ErrorCase{"template_unterminated_name", "(a)", R"(\g<1)"},
                                           ErrorCase{"template_bad_escape", "a", R"(\q)"},
                                           ErrorCase{"template_trailing_backslash", "a", "x\\"}),
                         case_name);

TEST(Regex, ErrorMessageNamesPosition) {
    try {
        Regex re("ab(");
        FAIL();
    } catch (const RegexError& e) {
        // The pattern has three characters, so the missing bracket is noticed at its end, offset
        // 3.
        EXPECT_NE(std::string(e.what()).find("position 3"), std::string::npos) << e.what();
    }
}

TEST(Regex, CatastrophicPatternHitsTheLimit) {
    // The b at the end makes each attempt fail. Forty letters can be divided among the rounds of
    // (a+)+ in 2^39 ways, and all of them would be tried without a limit. The match must end in an
    // error and not run on or be reported as a plain miss.
    const std::string subject = std::string(40, 'a') + "b";
    for (const char* pattern : {"(a+)+$", "^(a|aa)+$"}) {
        const Regex re(pattern);
        EXPECT_THROW((void)re.search(subject), RegexError) << pattern;
        EXPECT_THROW((void)re.match(subject), RegexError) << pattern;
    }
}

TEST(Regex, DeepButLinearMatchSucceeds) {
    // Needs far more than PCRE2's default JIT stack of 32 KiB, and the
    // anchored forms run in the interpreter: neither may be taken for a
    // runaway pattern.
    const std::string subject(200000, 'a');
    // One round of the group for each letter, with a single way to match it, so the work grows in
    // step with the text and not faster.
    const Regex re("(a|b)*");
    const auto m = re.search(subject);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->end(), subject.size());
    EXPECT_TRUE(re.fullmatch(subject));
}

TEST(Regex, InvalidUtf8SubjectIsAnError) {
    EXPECT_THROW((void)Regex("a").search("x\xff"), RegexError);
    // C3 opens a character of two bytes and the second is missing. The valid "a" before it does
    // not save the call, so no half-replaced text is returned.
    EXPECT_THROW((void)Regex("a").sub("b", "a\xc3"), RegexError);
}

TEST(Regex, OneCompiledPatternFromManyThreads) {
    const Regex re(R"((\w+)@(\w+))");
    std::string text;
    for (int i = 0; i < 200; ++i) text += "user" + std::to_string(i) + "@host" + std::to_string(i) + " ";
    const auto expected = re.sub(R"(\2:\1)", text);
    // Sized before the threads start, so the elements stay where they are while each thread writes
    // to its own one.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&] {
            // The threads share the one const Regex, and the repeated calls make it likely that
            // they overlap. The loop's r is itself a reference, so the lambda reaches the element
            // in results and not a variable that ends with the loop step.
            for (int k = 0; k < 20; ++k) r = re.sub(R"(\2:\1)", text);
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(Regex, Movable) {
    Regex a("x+");
    // The compiled pattern passes to b, which must work on its own from here; a is not used again.
    Regex b = std::move(a);
    EXPECT_EQ(b.sub("y", "axxb"), "ayb");
}

}  // namespace
}  // namespace velmora
