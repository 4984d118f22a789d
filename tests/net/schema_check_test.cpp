/*
 * Checks JSON values against one schema and compares the faults found, in order, with a short
 * text. Each case gives a value as JSON text; issues_of parses it, runs schema_issues with "body"
 * as the starting location and joins the results. An empty text therefore means that the value
 * fits.
 */
#include "net/schema_check.hpp"
#include "core/json.hpp"
#include "core/py.hpp"
#include "net/route_doc.hpp"

#include <gtest/gtest.h>

namespace velmora::net {
namespace {

using namespace schema;

// "loc: type" of each issue, loc joined with dots.
std::string issues_of(const Json& s, std::string_view value) {
    std::string out;
    for (const auto& i : schema_issues(s, parse(value), JsonArray{"body"})) {
        if (!out.empty()) out += "; ";
        // Names are added as they are and array indexes through py_str, so item 1 of pair 0 reads
        // body.pairs.0.1. Several issues are joined with "; ".
        for (std::size_t k = 0; k < i.loc.size(); ++k)
            out += (k ? "." : "") +
                   (i.loc[k].is_string() ? std::string(i.loc[k].get_string()) : py_str(i.loc[k]));
        out += ": " + i.type;
    }
    return out;
}

struct CheckCase {
    std::string name, value, issues;
};

class SchemaCheck : public ::testing::TestWithParam<CheckCase> {};

// The flag after each property's schema makes it required, so only a missing mode is a fault.
TEST_P(SchemaCheck, FindsEveryFault) {
    Json level = number();
    level.as_object()["minimum"] = 0;
    level.as_object()["maximum"] = 1;
    // A tuple of exactly two items, a string and then an integer.
    const Json pair = JsonObject{
        {"type", "array"}, {"prefixItems", JsonArray{str(), integer()}}, {"minItems", 2}, {"maxItems", 2}};
    const Json s = object({{"mode", one_of({"a", "b"}), true},
                           {"level", level, false},
                           {"name", nullable(str()), false},
                           {"pairs", array(pair), false},
                           {"tags", map_of(boolean()), false}});
    EXPECT_EQ(issues_of(s, GetParam().value), GetParam().issues);
}

// An unknown member such as "more" is accepted, and true is not taken for a number.
INSTANTIATE_TEST_SUITE_P(
    Net, SchemaCheck,
    ::testing::Values(
        CheckCase{"valid", R"({"mode":"a","level":0.5,"name":null,"pairs":[["x",3]],"more":1})", ""},
        CheckCase{"missing", R"({})", "body.mode: missing"},
        CheckCase{"not_in_enum", R"({"mode":"c"})", "body.mode: enum"},
        CheckCase{"wrong_type", R"({"mode":5})", "body.mode: string_type"},
        CheckCase{"over_maximum", R"({"mode":"a","level":2})", "body.level: less_than_equal"},
        CheckCase{"bool_is_no_number", R"({"mode":"a","level":true})", "body.level: float_type"},
        CheckCase{"nullable_wrong", R"({"mode":"a","name":3})", "body.name: string_type"},
        CheckCase{"tuple_item", R"({"mode":"a","pairs":[["x","y"]]})", "body.pairs.0.1: int_type"},
        CheckCase{"tuple_long", R"({"mode":"a","pairs":[["x",1,2]]})", "body.pairs.0: too_long"},
        CheckCase{"map_value", R"({"mode":"a","tags":{"k":1}})", "body.tags.k: bool_type"},
        CheckCase{"two_faults", R"({"mode":1,"pairs":3})", "body.mode: string_type; body.pairs: list_type"},
        CheckCase{"not_object", R"([1])", "body: dict_type"}),
    [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace velmora::net
