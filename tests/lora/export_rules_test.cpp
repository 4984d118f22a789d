// The export's rules on their own: captions on one line behind the trigger
// word, and names every file system takes.
#include "lora/export_rules.hpp"

#include <gtest/gtest.h>

namespace velmora::lora {
namespace {

struct CaptionCase {
    std::string_view name;
    std::string caption, trigger, exported;
};
class ExportedCaption : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(ExportedCaption, IsOneLineBehindTheTrigger) {
    EXPECT_EQ(exported_caption(GetParam().caption, GetParam().trigger), GetParam().exported);
}

// Lines are trimmed, blank ones dropped and the rest joined with ", ", but a line that already
// ends in a comma gets no second one: "red,\nblue,\n\n  green  " gives "red, blue, green". U+2028
// and U+0085 break lines just as \n, \r and \r\n do. A trigger below a blank first line is still
// found and not repeated. Unlike with_trigger(), a caption without text stays empty even when
// there is a trigger.
INSTANTIATE_TEST_SUITE_P(
    Lora, ExportedCaption,
    ::testing::Values(
        CaptionCase{"plain", "a cat", "ohwx", "ohwx, a cat"}, CaptionCase{"no_trigger", "a cat", "", "a cat"},
        CaptionCase{"has_it", "Ohwx a cat", "ohwx", "Ohwx a cat"},
        CaptionCase{"longer_word", "ohwxy cat", "ohwx", "ohwx, ohwxy cat"},
        CaptionCase{"lines", "a cat\non a sofa\r\nat night\rasleep", "",
                    "a cat, on a sofa, at night, asleep"},
        CaptionCase{"list_commas", "red,\nblue,\n\n  green  ", "", "red, blue, green"},
        CaptionCase{"unicode_breaks", "кот\u2028на окне\u0085днём", "ohwx", "ohwx, кот, на окне, днём"},
        CaptionCase{"trigger_on_line_two", "\n ohwx\na cat", "ohwx", "ohwx, a cat"},
        CaptionCase{"empty", "", "ohwx", ""}, CaptionCase{"blank_lines", " \n\r\n ", "ohwx", ""}),
    [](const auto& i) { return std::string(i.param.name); });

struct NameCase {
    std::string_view name;
    std::string given, safe;
};
class SafeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeName, FitsEveryFileSystem) {
    EXPECT_EQ(safe_file_name(GetParam().given, "fallback"), GetParam().safe);
}

// Each forbidden or control character becomes one underscore, and dots and spaces at either end
// are dropped. Device names are caught in both cases and before an extension, but only whole, so
// COM10 and console pass. In the last row the first two-byte letter would end at byte 151, past
// the cut, and is dropped whole, not split. The control row's literal is in two parts because the
// c would otherwise be read as a hex digit of \x7f.
INSTANTIATE_TEST_SUITE_P(
    Lora, SafeName,
    ::testing::Values(
        NameCase{"kept", "Ведьма 女性 v2", "Ведьма 女性 v2"},
        NameCase{"separators", "a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        NameCase{"control",
                 "a\tb\x7f"
                 "c",
                 "a_b_c"},
        NameCase{"trailing_dots_spaces", " name. . ", "name"}, NameCase{"leading_dots", "..hidden", "hidden"},
        NameCase{"only_dots", " . .. ", "fallback"}, NameCase{"empty", "", "fallback"},
        NameCase{"device", "con", "_con"}, NameCase{"device_with_extension", "NUL.tar", "_NUL.tar"},
        NameCase{"numbered_device", "COM1", "_COM1"}, NameCase{"lpt", "lpt9", "_lpt9"},
        NameCase{"not_a_device", "COM10", "COM10"}, NameCase{"device_prefix", "console", "console"},
        NameCase{"cut_at_a_character", std::string(149, 'a') + "яя", std::string(149, 'a')}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ExportFileName, IsTheNameElseTheWordsElseTheFallback) {
    EXPECT_EQ(export_file_name(JsonObject{{"name", " Кошки "}, {"trigger", "ohwx"}}), "Кошки.zip");
    EXPECT_EQ(export_file_name(JsonObject{{"name", ""}, {"trigger", "ohwx"}, {"class_word", "cat"}}),
              "ohwx cat.zip");
    EXPECT_EQ(export_file_name(JsonObject{{"class_word", "cat"}}), "cat.zip");
    // A name of dots alone has nothing left after cleaning, so it counts as no name.
    EXPECT_EQ(export_file_name(JsonObject{{"name", "..."}}), "lora-dataset.zip");
}

}  // namespace
}  // namespace velmora::lora
