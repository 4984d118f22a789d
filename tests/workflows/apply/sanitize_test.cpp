/*
 * Checks, with a table of inputs and exact results, that sanitize_prompt_text turns a prompt into
 * one tidy line.
 */
#include <gtest/gtest.h>

#include "workflows/apply/apply.hpp"

namespace velmora::apply {
namespace {

struct SanitizeCase {
    std::string name;
    std::string text;
    std::string expected;
};
void PrintTo(const SanitizeCase& c, std::ostream* os) {
    *os << c.name;
}

class Sanitize : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(Sanitize, OneCleanLine) {
    EXPECT_EQ(sanitize_prompt_text(GetParam().text), GetParam().expected);
}

// Lines that are not blank are joined by a comma and a space, or by a space alone when the line
// already ends in a mark such as a full stop or colon. Invisible and control characters vanish
// before blanks are collapsed, so "a \v b" has one space left. No-break spaces stay inside a line
// but are trimmed at its ends. The NUL is built separately because a literal would end there, and
// b stands apart so that it is not read as part of the \x7f escape.
INSTANTIATE_TEST_SUITE_P(
    Apply, Sanitize,
    ::testing::Values(SanitizeCase{"crlf_then_cr", "a cat\r\non a mat\rat night",
                                   "a cat, on a mat, at night"},
                      SanitizeCase{"after_full_stop", "Portrait of a woman.\nSoft light",
                                   "Portrait of a woman. Soft light"},
                      SanitizeCase{"after_comma", "red,\nblue", "red, blue"},
                      SanitizeCase{"after_exclamation", "wow!\nagain", "wow! again"},
                      SanitizeCase{"after_each_joining_mark", "a;\nb:\nc?\nd", "a; b: c? d"},
                      SanitizeCase{"only_blanks", "\n \t\n\t  \n", ""}, SanitizeCase{"empty", "", ""},
                      SanitizeCase{"blank_run", "a\t\t  b", "a b"},
                      SanitizeCase{"zero_width_space", "cat\u200Bdog", "catdog"},
                      SanitizeCase{"byte_order_mark", "cat\uFEFFdog", "catdog"},
                      SanitizeCase{"direction_marks", "a\u200Eb\u200Fc\u200Cd\u200De", "abcde"},
                      SanitizeCase{"vertical_tab", "cat\vdog", "catdog"},
                      SanitizeCase{"form_feed", "cat\fdog", "catdog"},
                      SanitizeCase{"line_separator_is_no_break", "cat\u2028dog\u2029s", "catdogs"},
                      SanitizeCase{"controls_and_delete",
                                   std::string("a\x01\x08\x0e\x1f\x7f") + "b" + std::string(1, '\0'), "ab"},
                      SanitizeCase{"blank_run_across_removed", "a \v b", "a b"},
                      SanitizeCase{"inner_no_break_space_stays", "a\u00A0b", "a\u00A0b"},
                      SanitizeCase{"outer_no_break_space_trimmed", "\u00A0a b\u3000\n\u2003c", "a b, c"},
                      SanitizeCase{"blank_lines_dropped", "a\n\n\nb", "a, b"},
                      SanitizeCase{"single_line", "  a  lone\tline  ", "a lone line"},
                      SanitizeCase{"non_ascii_last_char", "café\nbar", "café, bar"}),
    [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace velmora::apply
