/*
 * Compares C++ versions of Python's repr, round, str, int, float, truth test and equality with the
 * results Python gives, and checks the typed getters for JSON objects. Tables of cases drive most
 * tests. Many inputs are JSON text that goes through parse() first, so the spelling picks the kind
 * of value: 2 becomes an integer and 2.0 a float. Other inputs are handed over as plain text.
 * Doubles are compared by their bits where the sign of zero or the last binary digit matters.
 */
#include "core/py.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace velmora {
namespace {

// Holds the input as raw bits, so the exact double is tested without relying on how a decimal
// literal is read. The struct has to stand before the include below, which brings in the corpus
// tables.
struct FloatReprCase {
    std::uint64_t bits;
    std::string_view repr;
};
struct RoundCase {
    double x;
    int ndigits;
    // The expected result, not the input, as the bits of a double.
    std::uint64_t bits;
};
#include "core/fixtures/py_corpus.inc"

TEST(FloatRepr, MatchesPythonOnTheCorpus) {
    for (const auto& c : FLOAT_REPR_CORPUS) {
        EXPECT_EQ(float_repr(std::bit_cast<double>(c.bits)), c.repr) << std::hex << c.bits;
    }
    EXPECT_EQ(float_repr(INFINITY), "inf");
    EXPECT_EQ(float_repr(-INFINITY), "-inf");
    EXPECT_EQ(float_repr(NAN), "nan");
}

TEST(PyRound, MatchesPythonOnTheCorpus) {
    for (const auto& c : PY_ROUND_CORPUS) {
        // A plain comparison would take 0.0 and -0.0 as equal; the bits tell them apart.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(py_round(c.x, c.ndigits)), c.bits)
            << "round(" << float_repr(c.x) << ", " << c.ndigits << ") gave "
            << float_repr(py_round(c.x, c.ndigits));
    }
    EXPECT_TRUE(std::isnan(py_round(NAN, 2)));
    EXPECT_EQ(py_round(INFINITY, -3), INFINITY);
    // Rounding to a multiple of 10^308 would give 2e308, which no double can hold, so the call
    // fails instead of returning infinity.
    EXPECT_THROW(py_round(1.7976931348623157e308, -308), ValueError);
}

// ---- truthiness, str() and repr()

struct TextCase {
    // PyStr parses the json field, while ReprStr uses it as the raw text to quote.
    std::string_view name, json, expected;
};

struct TruthCase {
    std::string_view name, json;
    bool expected;
};
class Truthy : public ::testing::TestWithParam<TruthCase> {};
TEST_P(Truthy, AsPython) {
    EXPECT_EQ(truthy(parse(GetParam().json)), GetParam().expected);
}
// Emptiness and zero decide, not content: "0" is a text with one character and [0] a list with one
// element, so both are true. The large number does not fit a signed 64-bit integer and covers the
// unsigned kind.
INSTANTIATE_TEST_SUITE_P(
    Values, Truthy,
    ::testing::Values(TruthCase{"null", "null", false}, TruthCase{"false", "false", false},
                      TruthCase{"true", "true", true}, TruthCase{"zero", "0", false},
                      TruthCase{"minus_zero_float", "-0.0", false}, TruthCase{"zero_float", "0.0", false},
                      TruthCase{"uint", "18446744073709551615", true}, TruthCase{"minus_one", "-1", true},
                      TruthCase{"half", "0.5", true}, TruthCase{"empty_text", "\"\"", false},
                      TruthCase{"text_zero", "\"0\"", true}, TruthCase{"empty_list", "[]", false},
                      TruthCase{"list_of_zero", "[0]", true}, TruthCase{"empty_dict", "{}", false},
                      TruthCase{"dict", "{\"a\": null}", true}),
    [](const auto& i) { return std::string(i.param.name); });

class PyStr : public ::testing::TestWithParam<TextCase> {};
TEST_P(PyStr, AsPython) {
    EXPECT_EQ(py_str(parse(GetParam().json)), GetParam().expected);
}
// A text on its own comes out bare, but inside a list or dict it takes its repr, so it's gains
// double quotes in the dict case. Floats turn to exponent form when they are very small or reach
// 1e16, and keep ".0" when whole. Keys stay in the order in which they were written.
INSTANTIATE_TEST_SUITE_P(
    Values, PyStr,
    ::testing::Values(
        TextCase{"none", "null", "None"}, TextCase{"true", "true", "True"}, TextCase{"int", "-42", "-42"},
        TextCase{"uint", "18446744073709551615", "18446744073709551615"}, TextCase{"float_whole", "2", "2"},
        TextCase{"float", "2.0", "2.0"}, TextCase{"small_float", "0.00001", "1e-05"},
        TextCase{"big_float", "1e16", "1e+16"}, TextCase{"text_unquoted", "\"it's\"", "it's"},
        TextCase{
            "dict", R"({"a": 1, "b": [true, null], "c": 1.5, "d": {}, "e": [], "f": "it's",
                                "g": 1e16, "h": -0.0})",
            R"({'a': 1, 'b': [True, None], 'c': 1.5, 'd': {}, 'e': [], 'f': "it's", 'g': 1e+16, 'h': -0.0})"},
        TextCase{"list_of_texts", R"(["a", "caf\u00e9", "tab\t"])", R"(['a', 'café', 'tab\t'])"}),
    [](const auto& i) { return std::string(i.param.name); });

// Quoting follows Python: single quotes by default, double quotes when the text has an apostrophe
// but no double quote, and single quotes with the apostrophe escaped when it has both.
class ReprStr : public ::testing::TestWithParam<TextCase> {};
TEST_P(ReprStr, AsPython) {
    EXPECT_EQ(repr_str(GetParam().json), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Values, ReprStr,
    ::testing::Values(
        TextCase{"plain", "plain", "'plain'"}, TextCase{"apostrophe", "it's", "\"it's\""},
        TextCase{"double_quotes", "say \"hi\"", "'say \"hi\"'"},
        TextCase{"both_quotes", "both ' and \"", "'both \\' and \"'"},
        TextCase{"backslash", "back\\slash", "'back\\\\slash'"},
        TextCase{"short_escapes", "tab\tnl\ncr\r", "'tab\\tnl\\ncr\\r'"},
        TextCase{"control", std::string_view("\x00\x1f\x7f", 3), "'\\x00\\x1f\\x7f'"},
        TextCase{"printable_non_ascii", "caf\xC3\xA9 \xF0\x9F\x98\x80", "'caf\xC3\xA9 \xF0\x9F\x98\x80'"},
        TextCase{"nbsp", "\xC2\xA0nbsp", "'\\xa0nbsp'"}, TextCase{"soft_hyphen", "\xC2\xAD", "'\\xad'"},
        TextCase{"zero_width_space", "\xE2\x80\x8B zwsp", "'\\u200b zwsp'"},
        TextCase{"line_separator", "\xE2\x80\xA8", "'\\u2028'"},
        TextCase{"private_use", "\xEE\x80\x80", "'\\ue000'"}, TextCase{"unassigned", "\xCD\xB8", "'\\u0378'"},
        TextCase{"astral_format", "\xF3\xA0\x80\x81", "'\\U000e0001'"},
        TextCase{"undecodable_byte", "x\xFFy", "'x\\udcffy'"}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- int() and float()

struct ConvCase {
    std::string_view name, json;
    double expected;  // NaN: a ValueError is expected
};

class PyInt : public ::testing::TestWithParam<ConvCase> {};
TEST_P(PyInt, AsPython) {
    const auto& c = GetParam();
    if (std::isnan(c.expected)) {
        EXPECT_THROW(py_int(parse(c.json)), ValueError);
    } else {
        // The expected value passes through a double, which is exact for the small numbers in this
        // table but not for INT64_MAX. That is why the extremes have a test of their own.
        EXPECT_EQ(py_int(parse(c.json)), static_cast<std::int64_t>(c.expected));
    }
}
// A number is cut toward zero, -2.9 to -2, but the text "1.5" is refused. Texts may have blanks
// around them and single underscores between digits. Python's integers have no upper limit,
// whereas here 9223372036854775808, one past INT64_MAX, is a ValueError, as are null and a list.
INSTANTIATE_TEST_SUITE_P(
    Values, PyInt,
    ::testing::Values(
        ConvCase{"true", "true", 1}, ConvCase{"int", "-7", -7}, ConvCase{"float_truncates", "-2.9", -2},
        ConvCase{"text", "\" -7 \"", -7}, ConvCase{"plus", "\"+0\"", 0},
        ConvCase{"leading_zeros", "\"0005\"", 5}, ConvCase{"underscore", "\"1_000\"", 1000},
        ConvCase{"unicode_blanks", "\"\\u2003 3\\n\"", 3}, ConvCase{"text_float", "\"1.5\"", NAN},
        ConvCase{"empty", "\"\"", NAN}, ConvCase{"double_underscore", "\"1__0\"", NAN},
        ConvCase{"hex", "\"0x10\"", NAN}, ConvCase{"beyond_int64", "\"9223372036854775808\"", NAN},
        ConvCase{"uint_beyond_int64", "9223372036854775808", NAN}, ConvCase{"none", "null", NAN},
        ConvCase{"list", "[]", NAN}, ConvCase{"float_beyond_int64", "1e19", NAN}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(PyIntRange, KeepsTheInt64Extremes) {
    EXPECT_EQ(py_int(Json("-9223372036854775808")), INT64_MIN);
    EXPECT_EQ(py_int(Json("9223372036854775807")), INT64_MAX);
    EXPECT_THROW(py_int(Json(INFINITY)), ValueError);
    EXPECT_THROW(py_int(Json(NAN)), ValueError);
}

class PyFloat : public ::testing::TestWithParam<ConvCase> {};
TEST_P(PyFloat, AsPython) {
    const auto& c = GetParam();
    if (std::isnan(c.expected)) {
        // The text becomes a JSON string without being parsed, so the conversion from text is what
        // gets tested, not the JSON number reader.
        EXPECT_THROW(py_float(Json(c.json)), ValueError);
    } else {
        // The underflow case expects -0.0, and == would also accept 0.0.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(py_float(Json(c.json))),
                  std::bit_cast<std::uint64_t>(c.expected));
    }
}
// Too large a text gives infinity and too small a one a signed zero, without an error. The long
// 0.1000... must land on the same double as 0.1. Underscores are allowed between digits only, so
// in_f fails. The forms 0x10 and nan(1) are accepted by C's strtod but not by Python.
INSTANTIATE_TEST_SUITE_P(
    Texts, PyFloat,
    ::testing::Values(ConvCase{"exponent", "1e3", 1000.0}, ConvCase{"blanks", " 2.5 ", 2.5},
                      ConvCase{"inf", "inf", INFINITY}, ConvCase{"minus_infinity", "-Infinity", -INFINITY},
                      ConvCase{"underscore", "1_000.5", 1000.5},
                      ConvCase{"exponent_underscore", "1e1_0", 1e10}, ConvCase{"no_integer_part", ".5", 0.5},
                      ConvCase{"no_fraction", "5.", 5.0}, ConvCase{"overflow", "1e400", INFINITY},
                      ConvCase{"underflow", "-1e-400", -0.0},
                      ConvCase{"unicode_blanks", "\xE2\x80\x83 7 \xE3\x80\x80", 7.0},
                      ConvCase{"correctly_rounded", "0.1000000000000000055511151231257827", 0.1},
                      ConvCase{"hex", "0x10", NAN}, ConvCase{"double_underscore", "1__0", NAN},
                      ConvCase{"empty", "", NAN}, ConvCase{"bare_exponent", "1e", NAN},
                      ConvCase{"leading_underscore", "_1", NAN}, ConvCase{"trailing_underscore", "1_", NAN},
                      ConvCase{"split_word", "in_f", NAN}, ConvCase{"two_signs", "+-1", NAN},
                      ConvCase{"nan_payload", "nan(1)", NAN}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(PyFloatKinds, ConvertsNumbersAndRefusesOthers) {
    EXPECT_TRUE(std::isnan(py_float(Json("nan"))));
    EXPECT_EQ(py_float(Json(true)), 1.0);
    // 2^64 - 1 has no exact double; the nearest one is 2^64.
    EXPECT_EQ(py_float(parse("18446744073709551615")), 18446744073709551616.0);
    EXPECT_THROW(py_float(Json(nullptr)), ValueError);
    // Catches the exception by hand because the message is checked as well, with the offending
    // text shown in its repr.
    try {
        py_float(Json("abc"));
        ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "could not convert string to float: 'abc'");
    }
}

// ---- equality and number tests

struct EqualCase {
    std::string_view name, a, b;
    bool equal;
};
class PyEqual : public ::testing::TestWithParam<EqualCase> {};
TEST_P(PyEqual, AsPython) {
    const auto& c = GetParam();
    EXPECT_EQ(py_equal(parse(c.a), parse(c.b)), c.equal);
    // Equality must not depend on which side holds which kind of number.
    EXPECT_EQ(py_equal(parse(c.b), parse(c.a)), c.equal);
}
// Integers and floats are compared by exact value. 9007199254740993 is 2^53 + 1 and would turn
// into 2^53 as a double, so converting first would wrongly report a match. In the same way 2^64 -
// 1 differs from its float spelling, which reads as 2^64, and from -1, which has the same 64 bits.
// Numbers inside lists and objects follow these rules too.
INSTANTIATE_TEST_SUITE_P(
    Values, PyEqual,
    ::testing::Values(EqualCase{"int_float", "1", "1.0", true}, EqualCase{"bool_int", "true", "1", true},
                      EqualCase{"bool_float", "false", "-0.0", true},
                      EqualCase{"fraction", "1", "1.5", false},
                      EqualCase{"beyond_2_53", "9007199254740993", "9007199254740992.0", false},
                      EqualCase{"exact_2_53", "9007199254740992", "9007199254740992.0", true},
                      EqualCase{"uint_int", "18446744073709551615", "-1", false},
                      EqualCase{"uint_float", "18446744073709551615", "18446744073709551615.0", false},
                      EqualCase{"two_to_63", "9223372036854775808", "9223372036854775808.0", true},
                      EqualCase{"text_number", "\"1\"", "1", false}, EqualCase{"null", "null", "null", true},
                      EqualCase{"null_false", "null", "false", false},
                      EqualCase{"objects_any_order", R"({"a": 1, "b": [1, {"c": 2}]})",
                                R"({"b": [1.0, {"c": 2.0}], "a": true})", true},
                      EqualCase{"object_extra_key", R"({"a": 1})", R"({"a": 1, "b": 2})", false},
                      EqualCase{"list_order", "[1, 2]", "[2, 1]", false},
                      EqualCase{"list_length", "[1]", "[1, 1]", false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Numbers, IsNumberAndAsDouble) {
    EXPECT_TRUE(is_number(Json(true)));
    // The second argument says whether a bool counts as a number; by default it does.
    EXPECT_FALSE(is_number(Json(true), false));
    EXPECT_TRUE(is_number(parse("18446744073709551615"), false));
    EXPECT_FALSE(is_number(Json("1")));
    EXPECT_EQ(as_double(Json(false)), 0.0);
    EXPECT_EQ(as_double(Json(-3)), -3.0);
    // Text is not converted, even if it spells a number.
    EXPECT_EQ(as_double(Json("3")), std::nullopt);
}

TEST(Getters, TakeTheValueOnlyWhenTheTypeFits) {
    const Json j = parse(R"({"s": "x", "i": 5, "u": 18446744073709551615, "d": 2.5, "b": true,
                             "o": {"k": 1}, "a": [1], "n": null})");
    const JsonObject& o = j.as_object();
    EXPECT_EQ(get_str(o, "s"), "x");
    EXPECT_EQ(get_str(o, "i", "def"), "def");
    EXPECT_EQ(get_str(o, "missing", "def"), "def");
    EXPECT_EQ(get_int(o, "i"), 5);
    // The value is beyond the signed 64-bit range, so the default comes back and not a wrapped
    // number. The next two lines show that 2.5 is not cut to 2 and that true is not taken as 1.
    EXPECT_EQ(get_int(o, "u", -1), -1);
    EXPECT_EQ(get_int(o, "d", -1), -1);
    EXPECT_EQ(get_int(o, "b", -1), -1);
    EXPECT_EQ(get_double(o, "d"), 2.5);
    // An integer is widened to a double, the one change of kind among these getters.
    EXPECT_EQ(get_double(o, "i"), 5.0);
    EXPECT_EQ(get_double(o, "b", -1.0), -1.0);
    EXPECT_TRUE(get_bool(o, "b"));
    EXPECT_TRUE(get_bool(o, "i", true));
    // Stops the test on a null pointer, since the next line reads through it. Null is the answer
    // when the value has another type.
    ASSERT_NE(get_object(o, "o"), nullptr);
    EXPECT_EQ(get_object(o, "o")->size(), 1u);
    EXPECT_EQ(get_object(o, "a"), nullptr);
    ASSERT_NE(get_array(o, "a"), nullptr);
    EXPECT_EQ(get_array(o, "n"), nullptr);
}

}  // namespace
}  // namespace velmora
