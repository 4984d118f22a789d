/*
 * Checks where the studio window is put when it is restored, and which rectangles are large enough
 * to be remembered. Each table row goes through one parameterised test that compares the whole
 * rectangle from _restore_rect. The functions get plain numbers, so no display is needed.
 */
#include "studio_browser/placement.hpp"

#include <gtest/gtest.h>

namespace velmora::studio_browser {
namespace {

struct RestoreRow {
    const char* name;
    Rect work;
    std::optional<Rect> saved;
    bool under_cursor;
    std::pair<int, int> cursor;
    Rect expected;
};

// Without a cursor the window is centred: full_hd gives x = (1920 - 1360) / 2 = 280 and y = (1040
// - 860) / 2 = 90. With one, x is the cursor less half the width, held inside the area, and y is
// the cursor less 18, not above the top. So cursor_near_right asks for 1800 - 680 = 1120 and stops
// at 1920 - 1360 = 560.
const RestoreRow RESTORE_ROWS[] = {
    {"full_hd", {0, 0, 1920, 1040}, std::nullopt, false, {}, {280, 90, 1360, 860}},
    {"laptop", {0, 0, 1366, 728}, std::nullopt, false, {}, {109, 54, 1147, 620}},
    {"narrow", {0, 0, 1024, 728}, std::nullopt, false, {}, {32, 54, 960, 620}},
    {"smaller_than_window", {0, 0, 800, 600}, std::nullopt, false, {}, {-80, -10, 960, 620}},
    {"offset_work_area", {100, 40, 1920, 1040}, std::nullopt, false, {}, {380, 130, 1360, 860}},
    {"cursor_near_right", {0, 0, 1920, 1040}, std::nullopt, true, {1800, 10}, {560, 0, 1360, 860}},
    {"cursor_near_left", {0, 0, 1920, 1040}, std::nullopt, true, {20, 500}, {0, 482, 1360, 860}},
    {"cursor_in_middle", {0, 0, 1920, 1040}, std::nullopt, true, {960, 300}, {280, 282, 1360, 860}},
    {"cursor_bottom_unbounded", {0, 0, 1920, 1040}, std::nullopt, true, {960, 1030}, {280, 1012, 1360, 860}},
    {"cursor_small_area_left_wins", {0, 0, 800, 600}, std::nullopt, true, {400, 5}, {0, 0, 960, 620}},
    {"saved_used_as_is", {0, 0, 1920, 1040}, Rect{3000, -50, 700, 500}, false, {}, {3000, -50, 700, 500}},
    {"cursor_ignores_saved", {0, 0, 1920, 1040}, Rect{10, 10, 700, 500}, true, {1800, 10}, {560, 0, 1360, 860}},
};

class RestoreTable : public ::testing::TestWithParam<RestoreRow> {};

TEST_P(RestoreTable, GivesTheRectangle) {
    const auto& row = GetParam();
    EXPECT_EQ(_restore_rect(row.work, row.saved, row.under_cursor, row.cursor), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, RestoreTable, ::testing::ValuesIn(RESTORE_ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SavedRectangle, BoundsAreInclusive) {
    EXPECT_TRUE(_worth_saving({0, 0, 400, 300}));
    EXPECT_FALSE(_worth_saving({0, 0, 399, 300}));
    EXPECT_FALSE(_worth_saving({0, 0, 400, 299}));
}

}  // namespace
}  // namespace velmora::studio_browser
