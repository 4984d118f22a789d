/*
 * Checks how raw workflow JSON is recognised and how its links are read. The recogniser cases ask
 * both format tests about the same document, since a document may be of neither kind. The link
 * cases feed small arrays to the parser and look at the resulting map by id and by order:
 * malformed elements are skipped, but a number that cannot be made an integer refuses the whole
 * workflow. Parsed links point into the JSON for their type text, so a test that reads types has
 * to keep that JSON alive. The last test covers how a level's prefix turns a node id into a flat
 * id.
 */
#include "comfy/convert/formats.hpp"

#include <gtest/gtest.h>

namespace velmora::convert {
namespace {

// The two flags are the expected answers of the two recognisers. Both may be false, and no case
// expects both to be true.
struct FormatCase {
    std::string_view name;
    std::string_view json;
    bool api;
    bool ui;
};

class Recognisers : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Recognisers, TellFormatsApart) {
    const Json data = parse(GetParam().json);
    EXPECT_EQ(is_api_format(data), GetParam().api);
    EXPECT_EQ(is_ui_format(data), GetParam().ui);
}

// The API format needs at least one entry, and every value must be an object with a class_type. A
// "nodes" key rules it out even when its value has a class_type. The UI format needs "nodes" to be
// an array, which may be empty.
INSTANTIATE_TEST_SUITE_P(
    Formats, Recognisers,
    ::testing::Values(
        FormatCase{"api_prompt", R"({"1": {"class_type": "A", "inputs": {}}})", true, false},
        FormatCase{"empty_object", "{}", false, false},
        FormatCase{"array", R"([{"class_type": "A"}])", false, false},
        FormatCase{"nodes_key_with_class_types", R"({"nodes": {"class_type": "A"}})", false, false},
        FormatCase{"one_value_lacks_class_type", R"({"1": {"class_type": "A"}, "2": {}})", false, false},
        FormatCase{"one_value_not_object", R"({"1": {"class_type": "A"}, "2": 5})", false, false},
        FormatCase{"ui_empty_nodes", R"({"nodes": []})", false, true},
        FormatCase{"ui_nodes_object", R"({"nodes": {}})", false, false},
        FormatCase{"ui_nodes_null", R"({"nodes": null})", false, false},
        FormatCase{"text", R"("nodes")", false, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ParseLinks, ReadsBothFormsAndSkipsOddElements) {
    // Link types point into the links array, which must stay alive.
    const Json raw = parse(R"([
        [1, 2, 0, 3, 1],
        [2, 4, 1, 5, 0, "MODEL"],
        [3, 4, 1, 5],
        {"id": 4, "origin_id": 6, "origin_slot": 2, "target_id": 7, "target_slot": 3},
        {"id": 5, "origin_id": 6, "origin_slot": 0, "target_id": 7, "target_slot": 0, "type": "IMAGE"},
        {"origin_id": 1, "origin_slot": 0, "target_id": 2, "target_slot": 0},
        "junk", 7, null
    ])");
    // Four of the nine elements survive. An array needs at least five values, so the one with id 3
    // is dropped, as is the object without an id.
    const auto links = detail::_parse_links(raw);
    ASSERT_EQ(links.size(), 4u);
    std::vector<std::int64_t> ids;
    for (const auto& [id, link] : links) ids.push_back(id);
    // Iteration gives the links in the order they were read, whichever of the two forms they had.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 4, 5}));
    const Link& first = *links.find(1);
    EXPECT_EQ(first.origin_id, 2);
    EXPECT_EQ(first.origin_slot, 0);
    EXPECT_EQ(first.target_id, 3);
    EXPECT_EQ(first.target_slot, 1);
    // A link without a type gets the wildcard "*", in the array form here and in the object form
    // for link 4 below.
    EXPECT_EQ(*first.type, "*");
    EXPECT_EQ(*links.find(2)->type, "MODEL");
    EXPECT_EQ(*links.find(4)->type, "*");
    EXPECT_EQ(links.find(4)->origin_slot, 2);
    EXPECT_EQ(*links.find(5)->type, "IMAGE");
}

TEST(ParseLinks, LaterDuplicateReplacesAndKeepsPlace) {
    // The parsed JSON is a temporary that is gone after this statement, so the checks below read
    // ids and leave the link types alone.
    const auto links = detail::_parse_links(parse(R"([[1, 2, 0, 3, 0], [9, 8, 0, 7, 0], [1, 5, 1, 6, 0]])"));
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links.begin()->first, 1);
    EXPECT_EQ(links.find(1)->origin_id, 5);
}

TEST(ParseLinks, NumbersAreMadeIntegersAsPythonDoes) {
    // Fractions are cut towards zero: 2.9 gives 2 and -0.5 gives 0, where rounding down would give
    // slot -1. true counts as 1, and text may have spaces around its digits.
    const auto links = detail::_parse_links(parse(R"([["12", 2.9, -0.5, true, " 4 "]])"));
    const Link& l = *links.find(12);
    EXPECT_EQ(l.origin_id, 2);
    EXPECT_EQ(l.origin_slot, 0);
    EXPECT_EQ(l.target_id, 1);
    EXPECT_EQ(l.target_slot, 4);
}

TEST(ParseLinks, AbsentOrNullIsEmpty) {
    EXPECT_TRUE(detail::_parse_links(Json()).empty());
    EXPECT_TRUE(detail::_parse_links(JsonArray{}).empty());
}

struct BadLinkCase {
    std::string_view name;
    std::string_view json;
    std::string_view message;
};

class BadLinkIds : public ::testing::TestWithParam<BadLinkCase> {};

// Ids and slot numbers that cannot be integers refuse the workflow with a
// ConversionError, which the registry shows, rather than a general failure.
TEST_P(BadLinkIds, RefuseWithConversionError) {
    try {
        detail::_parse_links(parse(GetParam().json));
        // Reached when nothing was thrown. An exception of another type is not caught below and
        // fails the test as well.
        FAIL() << "expected ConversionError";
    } catch (const ConversionError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

// The message names the field and shows the value as Python would print it: text in single quotes,
// and None for both a null and an absent field. Long text is cut and ends in dots, without its
// closing quote.
INSTANTIATE_TEST_SUITE_P(
    Formats, BadLinkIds,
    ::testing::Values(BadLinkCase{"text_id", R"([["x", 1, 0, 2, 0]])", "Invalid link id: 'x'"},
                      BadLinkCase{"null_origin", R"([[1, null, 0, 2, 0]])", "Invalid link origin_id: None"},
                      BadLinkCase{"list_slot", R"([{"id": 1, "origin_id": 1, "origin_slot": [0],
                                                    "target_id": 2, "target_slot": 0}])",
                                  "Invalid link origin_slot: [0]"},
                      BadLinkCase{"missing_target", R"([{"id": 1, "origin_id": 1, "origin_slot": 0,
                                                         "target_slot": 0}])",
                                  "Invalid link target_id: None"},
                      BadLinkCase{"long_text_is_shortened",
                                  R"([["aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 1, 0, 2, 0]])",
                                  "Invalid link id: 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa..."}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(FlatId, PrefixesTheLevel) {
    Graph top;
    Graph inner;
    inner.prefix = "83:";
    Graph deeper;
    deeper.prefix = "83:5:";
    EXPECT_EQ(top.flat_id(27), "27");
    // The prefix is put in front unchanged, so it has to bring its own final colon; the top
    // level's prefix is empty.
    EXPECT_EQ(inner.flat_id(27), "83:27");
    EXPECT_EQ(deeper.flat_id(27), "83:5:27");
}

}  // namespace
}  // namespace velmora::convert
