/*
 * Checks how the Krea controls are read and turned into steering. One JSON value becomes a whole
 * axis value, a raw record becomes a complete set of controls, three axis values become a phrase
 * with a strength, and a 64-bit number picks three axis values. The first two groups are tables
 * that hold their input as JSON text, which the test body parses before it calls the code.
 */
#include <gtest/gtest.h>

#include "krea/krea.hpp"

#include <limits>

namespace velmora::krea {
namespace {

struct AxisCase {
    std::string_view name;
    std::string_view value;  // JSON text
    std::int64_t expected;
};

class ClampAxis : public ::testing::TestWithParam<AxisCase> {};

TEST_P(ClampAxis, Reads) {
    EXPECT_EQ(_clamp_axis(parse(GetParam().value)), GetParam().expected);
}

// Halves go to the even neighbour, so 4.5 gives 4 and 5.5 gives 6. Text is read as a number with
// blanks around it ignored. Results are held to -100..100, which covers the infinities and
// 18446744073709551615, a value too large for a signed 64-bit integer. Null, lists, objects, nan
// and other text give 0.
INSTANTIATE_TEST_SUITE_P(Krea, ClampAxis,
                         ::testing::Values(AxisCase{"half_down_to_even", "4.5", 4}, AxisCase{"half_up_to_even", "5.5", 6},
                                           AxisCase{"two_and_a_half", "2.5", 2}, AxisCase{"three_and_a_half", "3.5", 4},
                                           AxisCase{"minus_half", "-0.5", 0}, AxisCase{"text", "\"12.5\"", 12},
                                           AxisCase{"text_with_blanks", "\" -7 \"", -7}, AxisCase{"above", "250", 100},
                                           AxisCase{"below", "-3000", -100}, AxisCase{"huge", "1e300", 100},
                                           AxisCase{"true", "true", 1}, AxisCase{"null", "null", 0},
                                           AxisCase{"list", "[5]", 0}, AxisCase{"object", "{}", 0},
                                           AxisCase{"not_a_number_text", "\"abc\"", 0},
                                           AxisCase{"nan_text", "\"nan\"", 0}, AxisCase{"infinite_text", "\"inf\"", 100},
                                           AxisCase{"minus_infinite_text", "\"-inf\"", -100},
                                           AxisCase{"big_unsigned", "18446744073709551615", 100}),
                         [](const auto& i) { return std::string(i.param.name); });

struct NormalizeCase {
    std::string_view name;
    std::string_view raw;
    std::string_view expected;
};

class Normalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(Normalize, Gives) {
    // Both sides are compared as dumped text, so key order and the form of a number count: 0 and
    // 0.0 would differ.
    EXPECT_EQ(dumps(normalize_krea_controls(parse(GetParam().raw)).to_json()), dumps(parse(GetParam().expected)));
}

constexpr std::string_view DEFAULTS =
    R"({"intensity": 0, "complexity": 0, "movement": 0, "creativity": "low", "random_mode": false})";

// The creativity level ignores case but not blanks: "HIGH" is taken, " high" falls back to low.
// random_mode goes by truthiness, so the text "no" gives true, while an empty list and 0 give
// false.
INSTANTIATE_TEST_SUITE_P(
    Krea, Normalize,
    ::testing::Values(
        NormalizeCase{"null", "null", DEFAULTS}, NormalizeCase{"empty", "{}", DEFAULTS},
        NormalizeCase{"not_an_object", "\"high\"", DEFAULTS}, NormalizeCase{"list", "[1, 2]", DEFAULTS},
        NormalizeCase{"capitals", R"({"creativity": "HIGH"})",
                      R"({"intensity": 0, "complexity": 0, "movement": 0, "creativity": "high", "random_mode": false})"},
        NormalizeCase{"leading_space", R"({"creativity": " high"})", DEFAULTS},
        NormalizeCase{"number_level", R"({"creativity": 2})", DEFAULTS},
        NormalizeCase{"false_like_level", R"({"creativity": ""})", DEFAULTS},
        NormalizeCase{"sliders_and_random_text",
                      R"({"intensity": "12.5", "complexity": 250, "movement": null, "creativity": "raw", "random_mode": "no"})",
                      R"({"intensity": 12, "complexity": 100, "movement": 0, "creativity": "raw", "random_mode": true})"},
        NormalizeCase{"random_false_likes", R"({"random_mode": []})", DEFAULTS},
        NormalizeCase{"random_zero", R"({"random_mode": 0, "creativity": "medium"})",
                      R"({"intensity": 0, "complexity": 0, "movement": 0, "creativity": "medium", "random_mode": false})"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(SteeringPhrase, StrengthFollowsThePeak) {
    const struct {
        std::int64_t peak;
        double strength;
    } rows[] = {{5, 0.019}, {10, 0.038}, {50, 0.19}, {100, 0.38}, {-100, 0.38}};
    // The strength is 0.0038 per point of the peak's magnitude: 50 gives 0.19, and -100 gives the
    // same 0.38 as 100. EXPECT_EQ compares doubles exactly, so an error in the last bit fails too.
    for (const auto& row : rows) EXPECT_EQ(_steering_phrase(row.peak, 0, 0).second, row.strength) << row.peak;
}

TEST(SteeringPhrase, PolesInSliderOrder) {
    // -5 just reaches the threshold and takes the first axis's low pole, 4 stays silent, and 80
    // takes the third axis's high pole. The strength follows the largest magnitude: 80 * 0.0038 =
    // 0.304.
    const auto [phrase, strength] = _steering_phrase(-5, 4, 80);
    EXPECT_EQ(phrase, std::string(_AXIS_POLES[0].low) + ", " + std::string(_AXIS_POLES[2].high));
    EXPECT_EQ(strength, 0.304);
}

TEST(SteeringPhrase, NoCueBelowFive) {
    EXPECT_EQ(_steering_phrase(4, -4, 0), std::make_pair(std::string(), 0.0));
}

TEST(RandomAxes, CheckValues) {
    using A = std::array<std::int64_t, 3>;
    // Exact values pin the mapping from number to axes, so a change to the draws or their order
    // shows here.
    EXPECT_EQ(detail::random_axes(0), (A{-22, -11, -3}));
    EXPECT_EQ(detail::random_axes(1), (A{-42, 14, 6}));
    EXPECT_EQ(detail::random_axes(42), (A{33, 15, -10}));
    EXPECT_EQ(detail::random_axes(std::uint64_t(-1)), (A{-22, 9, 25}));
    // The same argument as the line above, since -1 converted to unsigned 64 bits is the largest
    // value.
    EXPECT_EQ(detail::random_axes(std::numeric_limits<std::uint64_t>::max()), (A{-22, 9, 25}));
}

}  // namespace
}  // namespace velmora::krea
