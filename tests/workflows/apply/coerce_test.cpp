/*
 * Checks how a raw value is turned into one that fits a param record, and how random words are
 * turned into seeds. Coerce cases parse the record and the value, call _coerce and compare the
 * result as JSON text, so 1 and 1.0 count as different. The seed tests replace the random source
 * with a fixed list of words to pin down exact results, then draw from the default generator to
 * check its range.
 */
#include <gtest/gtest.h>

#include "workflows/apply/fixtures.hpp"
#include "workflows/apply/steps.hpp"

#include <limits>
#include <vector>

namespace velmora::apply::testing {
namespace {

using detail::_coerce;

// The default of 20 lies strictly between the bounds, so a result of 20 shows that the value was
// rejected, while 1 or 150 shows that it was limited.
constexpr std::string_view STEPS = R"({"key": "steps", "type": "int", "value": 20, "min": 1, "max": 150})";
constexpr std::string_view CFG = R"({"key": "cfg", "type": "float", "value": 7.0, "min": 0.0, "max": 30.0})";
// The lower bound fits no 64-bit integer type, while the upper one is the largest unsigned value.
constexpr std::string_view BIG_INT =
    R"({"key": "n", "type": "int", "value": 0, "min": -18446744073709551615, "max": 18446744073709551615})";
constexpr std::string_view BIG_FLOAT =
    R"({"key": "x", "type": "float", "value": 1.0, "min": -18446744073709551615, "max": 18446744073709552000})";
// The upper bound is 2^64 - 1, which a signed 64-bit integer cannot hold, so a value at the top
// must stay unsigned to survive.
constexpr std::string_view SEED =
    R"({"key": "seed", "type": "seed", "value": 5, "min": 0, "max": 18446744073709551615})";

struct CoerceCase {
    std::string name;
    std::string_view param;
    std::string value;  // JSON text
    std::string expected;
};
void PrintTo(const CoerceCase& c, std::ostream* os) {
    *os << c.name;
}

class Coerce : public ::testing::TestWithParam<CoerceCase> {};

TEST_P(Coerce, ConvertsAndLimits) {
    const CoerceCase& c = GetParam();
    // A number outside the bounds becomes the bound itself in its declared type: 500 against a max
    // of 150.0 gives 150.0. A value that cannot be read gives the param's own value, which is not
    // limited, so 500 survives a max of 150. Real numbers are cut toward zero, -7.9 to -7, but the
    // text "1.5" is no integer and falls back. 1e300 is limited to 150 where a max exists and
    // falls back to 3 where none does.
    EXPECT_TRUE(same_json(_coerce(obj(c.param), parse(c.value)), c.expected));
}

// For bool, the text "no" is true because it is not empty, and null is false, not the default. For
// select, 2.0 matches the option 2 but is returned as given, and an empty option list lets "c"
// through. Text is trimmed, and a line break inside the prompt becomes a comma and a blank; a
// param without a type returns its value untouched. For float, the texts nan, -inf and 1e400,
// which overflows a double, fall back to 7.0.
INSTANTIATE_TEST_SUITE_P(
    Apply, Coerce,
    ::testing::Values(
        CoerceCase{"int_above_max", STEPS, "500", "150"}, CoerceCase{"int_below_min", STEPS, "0", "1"},
        CoerceCase{"int_text", STEPS, "\" 12 \"", "12"}, CoerceCase{"int_truncates", STEPS, "7.9", "7"},
        CoerceCase{"int_bool", STEPS, "true", "1"}, CoerceCase{"int_at_limit", STEPS, "150", "150"},
        CoerceCase{"int_bad_text", STEPS, "\"abc\"", "20"},
        CoerceCase{"int_float_text", STEPS, "\"1.5\"", "20"}, CoerceCase{"int_null", STEPS, "null", "20"},
        CoerceCase{"int_array", STEPS, "[1]", "20"},
        CoerceCase{"int_own_value_unlimited", R"({"key": "k", "type": "int", "value": 500, "max": 150})",
                   "\"x\"", "500"},
        CoerceCase{"int_float_limit_keeps_its_type",
                   R"({"key": "k", "type": "int", "value": 1, "max": 150.0})", "500", "150.0"},
        CoerceCase{"int_negative_truncates_toward_zero", R"({"key": "k", "type": "int", "value": 1})", "-7.9",
                   "-7"},
        CoerceCase{"int_huge_float_limited", STEPS, "1e300", "150"},
        CoerceCase{"int_huge_float_unlimited", R"({"key": "k", "type": "int", "value": 3})", "1e300", "3"},
        CoerceCase{"seed_text_minus_one_is_limited", SEED, "\"-1\"", "0"},
        CoerceCase{"seed_unsigned_limit", SEED, "18446744073709551615", "18446744073709551615"},
        CoerceCase{"seed_above_unsigned_limit", SEED, "1e20", "18446744073709551615"},
        // Bounds beyond 64 bits, as node packs declare them, read as doubles.
        CoerceCase{"int_within_bounds_beyond_64_bits", BIG_INT, "-5", "-5"},
        CoerceCase{"int_unsigned_within_bounds_beyond_64_bits", BIG_INT, "18446744073709551615",
                   "18446744073709551615"},
        CoerceCase{"float_within_bounds_beyond_64_bits", BIG_FLOAT, "-1e19", "-1e19"},
        CoerceCase{"float_below_bound_beyond_64_bits", BIG_FLOAT, "-1e20", "-1.8446744073709552e19"},
        CoerceCase{"float_text", CFG, "\"2.5\"", "2.5"}, CoerceCase{"float_int", CFG, "3", "3.0"},
        CoerceCase{"float_bool", CFG, "true", "1.0"}, CoerceCase{"float_above_max", CFG, "31", "30.0"},
        CoerceCase{"float_below_min", CFG, "-0.5", "0.0"},
        CoerceCase{"float_nan_text", CFG, "\"nan\"", "7.0"},
        CoerceCase{"float_inf_text", CFG, "\"-inf\"", "7.0"},
        CoerceCase{"float_huge_text", CFG, "\"1e400\"", "7.0"}, CoerceCase{"float_object", CFG, "{}", "7.0"},
        CoerceCase{"float_int_limit_keeps_its_type",
                   R"({"key": "k", "type": "float", "value": 0.5, "max": 1})", "2.5", "1"},
        CoerceCase{"bool_zero", R"({"key": "k", "type": "bool", "value": true})", "0", "false"},
        CoerceCase{"bool_empty_text", R"({"key": "k", "type": "bool", "value": true})", "\"\"", "false"},
        CoerceCase{"bool_null", R"({"key": "k", "type": "bool", "value": true})", "null", "false"},
        CoerceCase{"bool_text_no", R"({"key": "k", "type": "bool", "value": false})", "\"no\"", "true"},
        CoerceCase{"select_unknown", R"({"key": "k", "type": "select", "value": "a", "options": ["a", "b"]})",
                   "\"c\"", "\"a\""},
        CoerceCase{"select_known", R"({"key": "k", "type": "select", "value": "a", "options": ["a", "b"]})",
                   "\"b\"", "\"b\""},
        CoerceCase{"select_equal_number_kept_as_given",
                   R"({"key": "k", "type": "select", "value": 1, "options": [1, 2]})", "2.0", "2.0"},
        CoerceCase{"select_no_options", R"({"key": "k", "type": "select", "value": "a", "options": []})",
                   "\"c\"", "\"c\""},
        CoerceCase{"prompt_sanitised", R"({"key": "prompt", "type": "text", "value": ""})",
                   "\" a cat\\r\\non a mat \"", "\"a cat, on a mat\""},
        CoerceCase{"negative_null", R"({"key": "negative", "type": "text", "value": "x"})", "null", "\"\""},
        CoerceCase{"text_trimmed", R"({"key": "w:5.text", "type": "text", "value": ""})", "\"  x\\n \"",
                   "\"x\""},
        CoerceCase{"text_of_bool", R"({"key": "w:5.text", "type": "text", "value": ""})", "true", "\"True\""},
        CoerceCase{"text_of_float", R"({"key": "w:5.text", "type": "text", "value": ""})", "1.5", "\"1.5\""},
        CoerceCase{"untyped_text_as_is", R"({"key": "w:5.x", "value": ""})", "\"  x \"", "\"  x \""}),
    [](const auto& i) { return i.param.name; });

TEST(Coerce, LimitThatIsNoNumberIsRefused) {
    // The value 3 is fine by itself. The bound is the text "9", which must be refused, neither
    // parsed nor ignored.
    EXPECT_THROW(_coerce(obj(R"({"key": "k", "type": "int", "value": 1, "max": "9"})"), Json(3)), ApplyError);
}

// Replays the given words, then fails the test if more are asked for.
RandomBits words(std::vector<std::uint64_t> ws) {
    // The lambda is mutable so that it can advance its own counter from call to call.
    return [ws = std::move(ws), i = std::size_t{0}]() mutable {
        // EXPECT_LT records a failure and carries on, so the next line still needs its bounds
        // check and a word to return.
        EXPECT_LT(i, ws.size());
        return i < ws.size() ? ws[i++] : 0;
    };
}

// A word is taken modulo the size of the range and added to the low end, so 0 gives 1, MAX_SEED -
// 1 gives MAX_SEED, and MAX_SEED wraps round to 1. In the range 1 to 3, the redrawn word is 4, and
// 4 mod 3 is 1, which gives 2.
TEST(RandomSeed, MapsWordsOntoTheRange) {
    EXPECT_EQ(random_seed(1, MAX_SEED, words({0})), 1);
    EXPECT_EQ(random_seed(1, MAX_SEED, words({MAX_SEED - 1})), MAX_SEED);
    EXPECT_EQ(random_seed(1, MAX_SEED, words({MAX_SEED})), 1);
    // 2^64 is not a multiple of 3: the topmost word is redrawn.
    EXPECT_EQ(random_seed(1, 3, words({std::numeric_limits<std::uint64_t>::max(), 4})), 2);
    // An empty range throws std::invalid_argument, not the ApplyError used for bad graphs and
    // params.
    EXPECT_THROW(random_seed(2, 1), std::invalid_argument);
}

TEST(RandomSeed, ProcessGeneratorStaysInRange) {
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t s = random_seed();
        // ASSERT ends the test at the first bad draw, so a broken range does not report up to 1000
        // failures.
        ASSERT_GE(s, 1);
        ASSERT_LE(s, MAX_SEED);
    }
    // Two equal draws would fail here; with a uniform generator the chance of that is one in
    // MAX_SEED.
    EXPECT_NE(random_seed(), random_seed());
}

}  // namespace
}  // namespace velmora::apply::testing
