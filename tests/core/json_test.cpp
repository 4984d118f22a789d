/*
 * Holds the JSON reader and writer to Python's behaviour: the same text out, the same values in,
 * and errors with a byte position. Tables drive the cases for output, refusals and large integers,
 * while single tests cover range limits, key order and erasing. The last part sends random floats
 * through both directions and compares them bit by bit, with strtod as the reference for reading.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

namespace velmora {
namespace {

struct DumpsCase {
    std::string_view document, options;
    int indent;
    std::string_view item_separator, key_separator;
    bool sort_keys, ensure_ascii;
    std::string_view input, expected;

    // A negative indent leaves the option unset. An empty item separator keeps the default pair,
    // and the key separator is then ignored.
    DumpOptions dump_options() const {
        DumpOptions o;
        if (indent >= 0) o.indent = indent;
        if (!item_separator.empty())
            o.separators = {{std::string(item_separator), std::string(key_separator)}};
        o.sort_keys = sort_keys;
        o.ensure_ascii = ensure_ascii;
        return o;
    }
};
#include "core/fixtures/dumps_corpus.inc"

// ---- dumps against Python's own output

class DumpsMatchesPython : public ::testing::TestWithParam<DumpsCase> {};

TEST_P(DumpsMatchesPython, ByteForByte) {
    const auto& c = GetParam();
    const Json value = parse(c.input);
    EXPECT_EQ(dumps(value, c.dump_options()), c.expected);
    // dumps_compact has no options, so rows of this kind also prove that it equals dumps with the
    // matching ones.
    if (c.options == "compact_unicode") {
        EXPECT_EQ(dumps_compact(value), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, DumpsMatchesPython, ::testing::ValuesIn(DUMPS_CORPUS), [](const auto& i) {
    return std::string(i.param.document) + "_" + std::string(i.param.options);
});

TEST(Dumps, RefusesNonFiniteFloats) {
    for (const double d : {INFINITY, -INFINITY, NAN}) {
        try {
            // The bad number is the second element of an array, so the check has to reach nested
            // values.
            dumps(JsonArray{1, d});
            ADD_FAILURE() << "no error for " << d;
        } catch (const JsonError& e) {
            EXPECT_STREQ(e.what(), "Out of range float values are not JSON compliant");
        }
    }
}

TEST(Dumps, RefusesInvalidUtf8InTexts) {
    EXPECT_THROW(dumps(Json("caf\xC3")), JsonError);
    // Here the broken byte is in a key, which is checked just like a value.
    EXPECT_THROW(dumps_compact(JsonObject{{"\xFF", 1}}), JsonError);
    EXPECT_THROW(dumps(Json("\xED\xA0\x80")), JsonError);  // an encoded surrogate
}

// ---- parse: what is refused, with message and byte position

struct RefusalCase {
    std::string_view name, text, message;
    // Counted in bytes from 0 at the start of the text.
    std::size_t position;
    std::size_t max_depth = 512;
};

class ParseRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ParseRefuses, WithMessageAndPosition) {
    const auto& c = GetParam();
    ParseOptions opts;
    opts.max_depth = c.max_depth;
    try {
        parse(c.text, opts);
        ADD_FAILURE() << "accepted";
    } catch (const JsonError& e) {
        // Only the beginning is compared, so a row may give a shortened message; "NaN and
        // Infinity" matches the longer text.
        EXPECT_EQ(std::string_view(e.what()).substr(0, c.message.size()), c.message) << e.what();
        EXPECT_EQ(e.position, c.position) << e.what();
    }
}

// The table keeps only a view of this text, so the string has to live at namespace scope.
const std::string DEEP_513 = std::string(513, '[') + std::string(513, ']');

INSTANTIATE_TEST_SUITE_P(
    Table, ParseRefuses,
    ::testing::Values(
        RefusalCase{"bom", "\xEF\xBB\xBF{}",
                    "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)", 0},
        RefusalCase{"invalid_utf8", "[\"a\xFF\"]", "Invalid UTF-8", 3},
        RefusalCase{"overlong_utf8", "\"\xC0\xAF\"", "Invalid UTF-8", 1},
        RefusalCase{"encoded_surrogate", "\"\xED\xA0\x80\"", "Invalid UTF-8", 1},
        RefusalCase{"truncated_utf8", "\"\xE2\x82\"", "Invalid UTF-8", 1},
        RefusalCase{"nan", "[1, NaN]", "NaN and Infinity are not valid JSON", 4},
        RefusalCase{"infinity", "Infinity", "NaN and Infinity are not valid JSON", 0},
        RefusalCase{"minus_infinity", "-Infinity", "NaN and Infinity", 1},
        RefusalCase{"float_overflow", "[1e400]", "Number out of range", 1},
        RefusalCase{"negative_overflow", "-1.8e308", "Number out of range", 0},
        RefusalCase{"huge_exponent_overflow", "[0e99999999999, 2e4307713937]", "Number out of range", 16},
        RefusalCase{"too_deep", DEEP_513, "Nesting deeper than 512 levels", 512},
        RefusalCase{"too_deep_custom", "[[[[]]]]", "Nesting deeper than 3 levels", 3, 3},
        RefusalCase{"trailing_garbage", "{} x", "Extra data: line 1 column 4 (char 3)", 3},
        RefusalCase{"second_value", "1\n 2", "Extra data: line 2 column 2 (char 3)", 3},
        RefusalCase{"empty", "", "Unexpected end of JSON text", 0},
        RefusalCase{"unterminated", "{\"a\": [1", "Unexpected end of JSON text", 8},
        RefusalCase{"lone_leading_surrogate", "\"\\ud800\"", "Unpaired surrogate", 7},
        RefusalCase{"lone_trailing_surrogate", "\"\\uDC00 \"", "Unpaired surrogate", 7},
        RefusalCase{"control_char", "\"a\x01\"", "Invalid control character", 2},
        RefusalCase{"trailing_comma", "[1,]", "Invalid JSON syntax", 3},
        RefusalCase{"comment", "[1] // note", "Extra data", 4},
        RefusalCase{"single_quotes", "{'a': 1}", "Invalid JSON syntax", 1}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Parse, AcceptsEdgesOfTheNumberRanges) {
    EXPECT_EQ(parse("18446744073709551615").as_uint64(), UINT64_MAX);
    EXPECT_EQ(parse("-9223372036854775808").as_int64(), INT64_MIN);
    // One more than the largest int64, so the value moves to the unsigned type.
    EXPECT_TRUE(parse("9223372036854775808").is_uint64());
    // Without a fraction or exponent minus zero is an integer and loses its sign; as "-0.0" it
    // keeps it.
    EXPECT_TRUE(parse("-0").is_int64());
    EXPECT_TRUE(parse("1E2").is_double());
    EXPECT_TRUE(std::signbit(parse("-0.0").as_double()));
    // Underflow reads as zero, as in Python.
    EXPECT_EQ(parse("1e-400").as_double(), 0.0);
    EXPECT_TRUE(std::signbit(parse("-1e-400").as_double()));
    // Slightly above the largest double, but less than half a step, so it rounds down to it and
    // isn't refused.
    EXPECT_EQ(parse("1.7976931348623158e308").as_double(), 1.7976931348623157e308);
}

// Python integers have no size limit, and real engine catalogues carry bounds
// such as -0xffffffffffffffff; a document is never refused for them.
struct BigIntegerCase {
    std::string_view name, text;
    double value;
    std::string_view dumped;
};

class ParseBigInteger : public ::testing::TestWithParam<BigIntegerCase> {};

TEST_P(ParseBigInteger, ReadsTheNearestDouble) {
    const auto& c = GetParam();
    const Json j = parse(c.text);
    ASSERT_TRUE(j.is_double()) << j;
    EXPECT_EQ(j.as_double(), c.value);
    // The value is now a float and is written as one, so the original digits don't come back.
    EXPECT_EQ(dumps(j), c.dumped);
}

// Doubles just below 2^64 are 2048 apart and above it 4096, so -18446744073709551615 rounds to
// -2^64. 18446744073709552000 lies 384 above 2^64 and reads as 2^64 as well. Likewise
// -9223372036854776000 is only 192 beyond -2^63, where the next step is 2048 away.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseBigInteger,
    ::testing::Values(
        BigIntegerCase{"two_to_64", "18446744073709551616", 18446744073709551616.0, "1.8446744073709552e+19"},
        BigIntegerCase{"minus_max_uint64", "-18446744073709551615", -18446744073709551615.0,
                       "-1.8446744073709552e+19"},
        BigIntegerCase{"below_int64", "-9223372036854775809", -9223372036854775808.0, "-9.223372036854776e+18"},
        BigIntegerCase{"javascript_positive", "18446744073709552000", 18446744073709551616.0,
                       "1.8446744073709552e+19"},
        BigIntegerCase{"javascript_negative", "-18446744073709552000", -18446744073709551616.0,
                       "-1.8446744073709552e+19"},
        BigIntegerCase{"javascript_int64", "-9223372036854776000", -9223372036854775808.0,
                       "-9.223372036854776e+18"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Parse, IntegersBeyondTheDoubleRangeReadAsTheLargestFinite) {
    // Written out in digits, a value too large is held at the largest finite double, whereas 1e400
    // is refused as out of range.
    EXPECT_EQ(parse("1" + std::string(400, '0')).as_double(), std::numeric_limits<double>::max());
    EXPECT_EQ(parse("-" + std::string(400, '9')).as_double(), -std::numeric_limits<double>::max());
}

TEST(Parse, CatalogueEntryWithBigBoundsKeepsItsOtherValues) {
    const Json j = parse(
        R"({"Seed": {"input": {"required": {"seed": ["INT", {"default": 0, "min": -18446744073709551615,)"
        R"( "max": 18446744073709551615}], "scale": ["FLOAT", {"min": -18446744073709551615, "max": 1.5}]}}}})");
    const auto& req = j.at("Seed").at("input").at("required");
    EXPECT_EQ(req.at("seed").at(1).at("min").as_double(), -18446744073709551615.0);
    // This bound still fits uint64 and stays exact, while its negative twin above became a double;
    // the kind is chosen for each number.
    EXPECT_EQ(req.at("seed").at(1).at("max").as_uint64(), UINT64_MAX);
    EXPECT_EQ(req.at("seed").at(1).at("default").as_int64(), 0);
    EXPECT_EQ(req.at("scale").at(1).at("max").as_double(), 1.5);
}

TEST(Parse, ZeroWithAHugeExponentReadsAsZero) {
    // Python reads these as 0.0; positions of later errors stay exact.
    EXPECT_EQ(parse("0e4307713937").as_double(), 0.0);
    EXPECT_TRUE(std::signbit(parse("-0E+99999999999").as_double()));
    // The second element has the look of such a number but is a string, so its characters must
    // stay as they are.
    EXPECT_EQ(parse("[1e-99999999999, \"0e99999999999\"]"), parse("[0.0, \"0e99999999999\"]"));
    try {
        parse("[0e4307713937, x]");
        ADD_FAILURE() << "accepted";
    } catch (const JsonError& e) {
        // The bracket is 0, the number fills 1 to 12, the comma and space follow, and x is at 15.
        EXPECT_EQ(e.position, 15u) << e.what();
    }
}

TEST(Parse, AcceptsTextsAndDepthAtTheLimits) {
    // The two escapes form one code point, U+1F600, which takes four bytes in UTF-8.
    EXPECT_EQ(parse("\"\\ud83d\\ude00\"").as_string(), "\xF0\x9F\x98\x80");
    // The escaped zero is an ordinary character, so the string has three and doesn't end at it.
    EXPECT_EQ(parse("\"a\\u0000b\"").as_string().size(), 3u);
    EXPECT_EQ(parse(" \t\r\n[1] \n").as_array().size(), 1u);
    // One level fewer than the refused text, which pins the limit from both sides.
    const std::string deep_512 = std::string(512, '[') + std::string(512, ']');
    EXPECT_NO_THROW(parse(deep_512));
}

// ---- duplicate keys and erase_key keep Python's dict order

std::vector<std::string> keys_of(const JsonObject& o) {
    std::vector<std::string> keys;
    for (const auto& kv : o) keys.emplace_back(kv.key());
    return keys;
}

TEST(Parse, RepeatedKeyKeepsFirstPlaceAndLastValue) {
    const Json small = parse(R"({"a": 1, "b": 2, "a": 3})");
    EXPECT_EQ(keys_of(small.as_object()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(dumps(small), R"({"a": 3, "b": 2})");

    // Large objects take Boost's hashed path.
    std::string text = "{";
    // Each turn ends in a comma and a space, so the repeated keys can be appended directly.
    for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    text += R"("k5": "last", "k0": {"x": 1, "x": 2}})";
    const Json parsed = parse(text);
    const JsonObject& big = parsed.as_object();
    // 42 members were written, two of them repeats.
    ASSERT_EQ(big.size(), 40u);
    EXPECT_EQ(big.begin()->key(), "k0");
    // The value that replaced the first k0 has a repeated key of its own, so the rule holds at
    // depth too.
    EXPECT_EQ(dumps(big.at("k0")), R"({"x": 2})");
    EXPECT_EQ(big.at("k5").as_string(), "last");
    // k5 got a new value but stays at index 5, where it first stood.
    EXPECT_EQ((big.begin() + 5)->key(), "k5");
    EXPECT_EQ((big.end() - 1)->key(), "k39");
}

TEST(EraseKey, KeepsTheOrderOfTheOthers) {
    // One small object and one large enough for Boost's hash table, since the two are stored
    // differently.
    for (const int size : {5, 40}) {
        JsonObject o;
        std::vector<std::string> expected;
        for (int i = 0; i < size; ++i) {
            o["k" + std::to_string(i)] = i;
            if (i != 1 && i != size - 1) expected.push_back("k" + std::to_string(i));
        }
        // Boost's plain erase moves the last member into the gap, which would put it in second
        // place here.
        EXPECT_TRUE(erase_key(o, "k1"));
        // The last member is the edge case: nothing follows it that would have to move up.
        EXPECT_TRUE(erase_key(o, "k" + std::to_string(size - 1)));
        EXPECT_FALSE(erase_key(o, "k1"));
        EXPECT_EQ(keys_of(o), expected);
        EXPECT_EQ(o.at("k2").as_int64(), 2);  // lookups still work
        o["new"] = true;
        EXPECT_EQ(keys_of(o).back(), "new");
    }
}

// ---- floats survive parse/dumps and parse rounds correctly

double strtod_c(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

TEST(Floats, RandomDoublesRoundTripAndReadCorrectlyRounded) {
    // The constant seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    int checked = 0;
    char buf[64];
    while (checked < 100000) {
        // Random bits reach all exponents, subnormals included. About one pattern in 2048 is
        // infinite or NaN; it is skipped and not counted.
        const double d = std::bit_cast<double>(rng());
        if (!std::isfinite(d)) continue;
        ++checked;
        const std::string text = dumps(Json(d));
        const double back = parse(text).as_double();
        // Comparing bits tells -0.0 from 0.0, which compare equal as doubles.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(d)) << text;
        // 17 significant digits are not the shortest form and often not the
        // exact value: the reading must be the correctly rounded one.
        std::snprintf(buf, sizeof buf, "%.17e", d);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(parse(buf).as_double()),
                  std::bit_cast<std::uint64_t>(strtod_c(buf)))
            << buf;
    }
}

TEST(Floats, RandomDecimalTextsReadAsStrtodDoes) {
    std::mt19937_64 rng(777);
    for (int i = 0; i < 20000; ++i) {
        std::string text = rng() % 2 ? "-" : "";
        // 1 to 25 digits; beyond 17 there are more than a double can hold, so the reader has to
        // round.
        const int digits = 1 + static_cast<int>(rng() % 25);
        text += static_cast<char>('1' + rng() % 9);
        for (int k = 1; k < digits; ++k) {
            if (k == 1) text += '.';
            text += static_cast<char>('0' + rng() % 10);
        }
        // A single digit has no point yet: "7" becomes "7.0".
        if (digits == 1) text += ".0";
        // Exponents run from -330 to 309, past both ends of the double range, so underflow is
        // covered too.
        text += "e" + std::to_string(static_cast<int>(rng() % 640) - 330);
        const double expected = strtod_c(text);
        // A text that overflows is refused by parse, so there is no value to compare.
        if (!std::isfinite(expected)) continue;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(parse(text).as_double()),
                  std::bit_cast<std::uint64_t>(expected))
            << text;
    }
}

}  // namespace
}  // namespace velmora
