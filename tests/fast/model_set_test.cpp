/*
 * Checks the fixed tables and the arithmetic of fast mode: the tier chosen for a card's memory,
 * the snapping of image sizes, the raising of step counts and the search for a model file among
 * listed options. The rules are tested through tables in which one row becomes one test, named
 * after its `name` field, so names must be unique within a table and consist of letters, digits
 * and underscores. The last test pins the order of the model and preset lists. No state is shared,
 * so the tests can run in any order.
 */
#include "fast/fast_ai.hpp"
#include "fast/graphs.hpp"
#include "fast/model_set.hpp"

#include <gtest/gtest.h>

namespace velmora::fast {
namespace {

struct TierCase {
    std::string_view name;
    std::optional<std::int64_t> bytes;
    std::string_view tier;
    // Held as Json because an unknown or zero amount of memory is reported as null, not as a
    // number.
    Json vram_gb;
    int live, sketch;
};

class Tier : public ::testing::TestWithParam<TierCase> {};

TEST_P(Tier, FollowsTheBoundsInGiB) {
    const auto& c = GetParam();
    const JsonObject t = tier_for(c.bytes);
    // Comparing the dumped texts is stricter than comparing values, since it also takes in how the
    // members are written out.
    EXPECT_EQ(dumps(t), dumps(JsonObject{{"name", c.tier}, {"vram_gb", c.vram_gb}, {"live", c.live}, {"sketch", c.sketch}}));
}

// The bounds are inclusive from below: 7.5 * 1024^3 is 8053063680 and 13 * 1024^3 is 13958643712.
// One byte less still displays as 7.5 or 13.0 but belongs to the lower tier, so the choice must
// use the exact bytes and not the rounded figure. Missing or zero memory gets the highest tier.
INSTANTIATE_TEST_SUITE_P(
    Fast, Tier,
    ::testing::Values(TierCase{"none", std::nullopt, "16 GB+", nullptr, 512, 768},
                      TierCase{"zero", 0, "16 GB+", nullptr, 512, 768},
                      TierCase{"six", 6442450944, "6–8 GB", 6.0, 384, 512},
                      TierCase{"just_below_7_5", 8053063679, "6–8 GB", 7.5, 384, 512},
                      TierCase{"at_7_5", 8053063680, "10–12 GB", 7.5, 512, 512},
                      TierCase{"eight", 8589934592, "10–12 GB", 8.0, 512, 512},
                      TierCase{"just_below_13", 13958643711, "10–12 GB", 13.0, 512, 512},
                      TierCase{"at_13", 13958643712, "16 GB+", 13.0, 512, 768},
                      TierCase{"sixteen", 17179869184, "16 GB+", 16.0, 512, 768}),
    [](const auto& i) { return std::string(i.param.name); });

// Only the ratio of w to h matters, as the 16 by 9 rows show; `area` is the wanted number of
// pixels.
struct SnapCase {
    std::string_view name;
    double w, h;
    std::int64_t area;
    int width, height;
};

class Snap : public ::testing::TestWithParam<SnapCase> {};

TEST_P(Snap, SnapsToMultiplesOf64) {
    const auto& c = GetParam();
    EXPECT_EQ(snap_size(c.w, c.h, c.area), std::make_pair(c.width, c.height));
}

// For 4:3 and 262144 pixels the ideal width is 591.2, or 9.24 steps of 64, hence 576; the height
// of 443.4 is 6.93 steps, hence 448. Ties go to the even step: 416 / 64 = 6.5 gives 384 and 480 /
// 64 = 7.5 gives 512. No side falls below 256, and ratios beyond ten count as ten. A zero or
// negative side yields 256 by 256, not a square of the wanted area.
INSTANTIATE_TEST_SUITE_P(Fast, Snap,
                         ::testing::Values(SnapCase{"four_three", 1024, 768, 262144, 576, 448},
                                           SnapCase{"wide", 16, 9, 262144, 704, 384},
                                           SnapCase{"wide_large", 16, 9, 589824, 1024, 576},
                                           SnapCase{"square", 512, 512, 262144, 512, 512},
                                           SnapCase{"tie_down_to_even", 1, 1, 173056, 384, 384},
                                           SnapCase{"tie_up_to_even", 1, 1, 230400, 512, 512},
                                           SnapCase{"zero", 0, 0, 262144, 256, 256},
                                           SnapCase{"one_to_four", 1, 4, 262144, 256, 1024},
                                           SnapCase{"one_to_ten", 1, 10, 262144, 256, 1600},
                                           SnapCase{"ratio_held_at_ten", 1, 100000, 262144, 256, 1600},
                                           SnapCase{"ratio_held_wide", 100000, 1, 262144, 1600, 256},
                                           SnapCase{"negative_side", -5, 4, 262144, 256, 256}),
                         [](const auto& i) { return std::string(i.param.name); });

struct StepCase {
    std::string_view name;
    std::int64_t s;
    double v, floor;
    std::int64_t steps;
};

class StepRaise : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepRaise, RoundsHalfToEven) {
    const auto& c = GetParam();
    EXPECT_EQ(_raised_steps(c.s, c.v, c.floor), c.steps);
}

// The results equal s divided by the larger of v and floor, rounded. 2 / 0.8 = 2.5 goes down to 2
// and 3 / 0.4 = 7.5 goes up to 8, which rounding half up would not give for both. The floor limits
// the growth: 2 at 0.05 counts as 2 / 0.2 = 10, not 40.
INSTANTIATE_TEST_SUITE_P(Fast, StepRaise,
                         ::testing::Values(StepCase{"two_at_0_8", 2, 0.8, 0.2, 2}, StepCase{"two_at_0_65", 2, 0.65, 0.2, 3},
                                           StepCase{"three_at_0_65", 3, 0.65, 0.2, 5},
                                           StepCase{"three_at_0_4", 3, 0.4, 0.2, 8},
                                           StepCase{"two_floored", 2, 0.05, 0.2, 10},
                                           StepCase{"four_at_half", 4, 0.5, 0.15, 8},
                                           StepCase{"four_floored", 4, 0.1, 0.15, 27},
                                           StepCase{"two_at_floor", 2, 0.15, 0.15, 13},
                                           StepCase{"barely_below_one", 2, 0.999, 0.15, 2}),
                         [](const auto& i) { return std::string(i.param.name); });

struct HasCase {
    std::string_view name;
    std::vector<std::string> options;
    std::string file;
    // The matching option exactly as it was listed, with its folder and its own letter case, or
    // nothing.
    std::optional<std::string> found;
};

class Has : public ::testing::TestWithParam<HasCase> {};

TEST_P(Has, FindsByBaseName) {
    const auto& c = GetParam();
    EXPECT_EQ(FastAI::_has(c.options, c.file), c.found);
}

// Both slashes separate folders in an option, and case is ignored beyond ASCII too. The wanted
// file is compared whole with the base names, so "a/x.safetensors" finds nothing even though an
// identical option exists. Of several matches the first in the list wins.
INSTANTIATE_TEST_SUITE_P(
    Fast, Has,
    ::testing::Values(HasCase{"backslash_subfolder", {"sd\\v1-5-pruned-emaonly.safetensors"}, "V1-5-Pruned-EmaOnly.safetensors",
                              "sd\\v1-5-pruned-emaonly.safetensors"},
                      HasCase{"first_of_two", {"a/x.safetensors", "x.safetensors"}, "x.safetensors", "a/x.safetensors"},
                      HasCase{"slash_in_name", {"a/x.safetensors"}, "a/x.safetensors", std::nullopt},
                      HasCase{"unicode_case", {"Ölmodell.safetensors"}, "ölmodell.SAFETENSORS", "Ölmodell.safetensors"},
                      HasCase{"empty", {}, "x.safetensors", std::nullopt}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(FastModelSet, ListsRowsInOrder) {
    std::string files, presets;
    for (const auto& f : FILES) files += std::string(f.key) + " ";
    for (const auto& p : PRESETS) presets += std::string(p.id) + " ";
    // This order also fixes what FILES[2] means below: index 2 is "lcm".
    EXPECT_EQ(files, "sd15 hyper2 lcm turbo taesd_dec taesd_enc ");
    EXPECT_EQ(presets, "hyper lcm turbo ");
    // The base address is passed without a trailing slash; the path of the row supplies it.
    EXPECT_EQ(FILES[2].url("http://127.0.0.1:9"),
              "http://127.0.0.1:9/latent-consistency/lcm-lora-sdv1-5/resolve/main/pytorch_lora_weights.safetensors");
}

}  // namespace
}  // namespace velmora::fast
