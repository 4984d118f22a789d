/*
 * Checks which texts are accepted as document names and as tile keys, with one table of cases for
 * each. is_doc_name is asked directly; a tile key goes to both is_tile_key and split_tile_key,
 * which have to agree. The cases sit on the edges of the rules: lengths, letter case, path steps
 * and stray characters.
 */
#include "shared/names.hpp"
#include "shared/errors.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::shared {
namespace {

// `name` becomes part of the test's name, where GoogleTest accepts letters, digits and
// underscores; `text` is what gets checked.
struct NameCase {
    std::string name;
    std::string text;
    bool valid;
};

std::string case_name(const ::testing::TestParamInfo<NameCase>& i) {
    return i.param.name;
}

class DocName : public ::testing::TestWithParam<NameCase> {};
TEST_P(DocName, Decides) {
    EXPECT_EQ(is_doc_name(GetParam().text), GetParam().valid);
}

// canvas takes at most one id and uv at most two, each of 1 to 16 characters: 16 pass and 17 fail.
// A trailing newline must fail too, since documents are stored under their names.
INSTANTIATE_TEST_SUITE_P(
    Shared, DocName,
    ::testing::Values(NameCase{"canvas", "canvas", true}, NameCase{"canvas_id", "canvas~a1", true},
                      NameCase{"uv", "uv", true}, NameCase{"uv_id", "uv~m1", true},
                      NameCase{"uv_two_ids", "uv~p1~m1", true},
                      NameCase{"id_of_16", "canvas~" + std::string(16, 'z'), true},
                      NameCase{"id_of_17", "uv~" + std::string(17, 'a'), false},
                      NameCase{"canvas_empty_id", "canvas~", false},
                      NameCase{"canvas_two_ids", "canvas~a~b", false},
                      NameCase{"uv_three_ids", "uv~a~b~c", false}, NameCase{"uv_empty_id", "uv~", false},
                      NameCase{"upper_case", "Canvas", false}, NameCase{"upper_id", "canvas~AB", false},
                      NameCase{"empty", "", false}, NameCase{"state", "state", false},
                      NameCase{"projects", "projects", false},
                      NameCase{"trailing_newline", "canvas\n", false}, NameCase{"dot_dot", "..", false},
                      NameCase{"slash", "canvas/x", false}, NameCase{"prefix_only", "canva", false},
                      NameCase{"suffix", "canvasx", false}),
    case_name);

class TileKey : public ::testing::TestWithParam<NameCase> {};
TEST_P(TileKey, Decides) {
    const auto& c = GetParam();
    EXPECT_EQ(is_tile_key(c.text), c.valid);
    if (c.valid) {
        EXPECT_NO_THROW(split_tile_key(c.text));
    } else {
        // A refused key must throw with this exact message; without ADD_FAILURE a split that
        // succeeds would go unnoticed.
        try {
            split_tile_key(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidArgument& e) {
            EXPECT_STREQ(e.what(), "bad tile key");
        }
    }
}

// After the colon come 1 to 80 characters. The names . and .. are refused because they are path
// steps, while ... is an ordinary file name. The megabyte cases demand a plain false for very long
// input too.
INSTANTIATE_TEST_SUITE_P(
    Shared, TileKey,
    ::testing::Values(
        NameCase{"plain", "canvas:t1", true}, NameCase{"three_dots", "canvas:...", true},
        NameCase{"leading_dot", "canvas:.x", true}, NameCase{"part_suffix", "canvas:x.part", true},
        NameCase{"all_name_chars", "uv~a~b:Az09_.-", true},
        NameCase{"name_of_80", "canvas:" + std::string(80, 'n'), true},
        NameCase{"name_of_81", "canvas:" + std::string(81, 'n'), false}, NameCase{"dot", "canvas:.", false},
        NameCase{"dot_dot", "canvas:..", false}, NameCase{"trailing_newline", "canvas:t\n", false},
        NameCase{"three_ids", "uv~a~b~c:t", false}, NameCase{"empty_id", "canvas~:t", false},
        NameCase{"upper_doc", "Canvas:t", false}, NameCase{"upper_id", "canvas~AB:t", false},
        NameCase{"second_colon", "canvas:a:b", false}, NameCase{"empty_name", "canvas:", false},
        NameCase{"no_colon", "canvas", false}, NameCase{"slash", "canvas:a/b", false},
        NameCase{"tilde_in_name", "canvas:a~b", false}, NameCase{"non_ascii", "canvas:\xc3\xa9", false},
        NameCase{"megabyte_name", "canvas:" + std::string(1 << 20, 'a'), false},
        NameCase{"megabyte_ids", "uv" + std::string(1 << 20, '~'), false}),
    case_name);

}  // namespace
}  // namespace velmora::shared
