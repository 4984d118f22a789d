/*
 * Checks how a sampler's conditioning input is traced back to the nodes where its prompt text can
 * be edited. One walk follows conditioning links up to an encoder and returns a list of targets,
 * with a flag that changes its behaviour for negative prompts. The other starts at a text input
 * and picks a single string source, scoring the candidates when the text is assembled from several
 * nodes.
 */
#include <gtest/gtest.h>

#include "workflows/analyze/builders.hpp"
#include "workflows/analyze/trace.hpp"

namespace velmora::analyze::testing {
namespace {

using detail::_trace_string;
using detail::_trace_text;
using Targets = std::vector<Target>;

// Builds a sampler's inputs, positive first. The latent links to node 4, which none of these
// prompts define, so that input leads nowhere.
JsonObject sampler(Json positive, Json negative) {
    return {
        {"positive", std::move(positive)}, {"negative", std::move(negative)}, {"latent_image", link("4")}};
}

TEST(TraceText, DirectEncoderEvenWithEmptyText) {
    PromptBuilder b;
    b.node("2", "CLIPTextEncode", {{"text", "a cat"}})
        .node("3", "CLIPTextEncode", {{"text", ""}})
        .node("5", "KSampler", sampler(link("2"), link("3")));
    const GraphView g(b.prompt(), catalogue());
    EXPECT_EQ(_trace_text(g, "5", "positive", false), (Targets{{"2", "text"}}));
    // Empty text is still a target: the encoder is where the user would type, so node 3 must be
    // found and not passed over as having nothing.
    EXPECT_EQ(_trace_text(g, "5", "negative", true), (Targets{{"3", "text"}}));
    EXPECT_EQ(_trace_text(g, "5", "latent_image", false), Targets{});
}

TEST(TraceText, CombinerYieldsItsFirstBranchOnly) {
    PromptBuilder b;
    b.node("2", "CLIPTextEncode", {{"text", "first"}})
        .node("3", "CLIPTextEncode", {{"text", "second"}})
        .node("6", "CLIPTextEncode", {{"text", 5}})
        .node("7", "ConditioningCombine", {{"conditioning_1", link("2")}, {"conditioning_2", link("3")}})
        .node("8", "ConditioningCombine", {{"conditioning_1", link("6")}, {"conditioning_2", link("3")}})
        .node("5", "KSampler", sampler(link("7"), link("8")));
    const GraphView g(b.prompt(), catalogue());
    EXPECT_EQ(_trace_text(g, "5", "positive", false), (Targets{{"2", "text"}}));
    EXPECT_EQ(_trace_text(g, "5", "negative", false), (Targets{{"3", "text"}}));
}

TEST(TraceText, ZeroOutEndsOnlyTheNegativeWalk) {
    PromptBuilder b;
    b.node("2", "CLIPTextEncode", {{"text", "a cat"}})
        .node("3", "ConditioningZeroOut", {{"conditioning", link("2")}})
        .node("5", "KSampler", sampler(link("3"), link("3")));
    const GraphView g(b.prompt(), catalogue());
    EXPECT_EQ(_trace_text(g, "5", "negative", true), Targets{});
    EXPECT_EQ(_trace_text(g, "5", "positive", false), (Targets{{"2", "text"}}));
}

TEST(TraceText, NegativePromptInputOnNegativeWalkOnly) {
    // The catalogue is copied and extended, because the Dual class with two text inputs has to be
    // known before its inputs can be told apart.
    JsonObject info = catalogue();
    info["Dual"] = parse(
        R"({"input": {"required": {"text": ["STRING"], "negative_prompt": ["STRING"]}}, "output": ["CONDITIONING"]})");
    PromptBuilder b;
    b.node("2", "Dual", {{"text", "pos"}, {"negative_prompt", "neg"}})
        .node("5", "KSampler", sampler(link("2"), link("2")));
    const GraphView g(b.prompt(), info);
    // The same node answers with "negative_prompt" when the flag is set and with "text" when it
    // isn't.
    EXPECT_EQ(_trace_text(g, "5", "negative", true), (Targets{{"2", "negative_prompt"}}));
    EXPECT_EQ(_trace_text(g, "5", "positive", false), (Targets{{"2", "text"}}));
}

TEST(TraceText, OnePrimitiveFeedingBothTextsTwice) {
    PromptBuilder b;
    b.node("1", "PrimitiveStringMultiline", {{"value", "a fox"}})
        .node("2", "CLIPTextEncodeSDXL", {{"text_g", link("1")}, {"text_l", link("1")}})
        .node("5", "KSampler", sampler(link("2"), link("2")));
    // One target is returned for each text input of the encoder. Both text_g and text_l lead to
    // node 1, so it is listed twice and duplicates aren't merged.
    EXPECT_EQ(_trace_text(GraphView(b.prompt(), catalogue()), "5", "positive", false),
              (Targets{{"1", "value"}, {"1", "value"}}));
}

TEST(TraceText, OnlyConditioningLinksAreFollowed) {
    JsonObject info = catalogue();
    // Odd has a second output of another type. Node 6 is linked to that slot 1 of node 3, so the
    // walk must stop there, though the chain would go on to the text "hidden" in node 2.
    info["Odd"] =
        parse(R"({"input": {"required": {"c": ["CONDITIONING"]}}, "output": ["CONDITIONING", "OTHER"]})");
    PromptBuilder b;
    b.node("2", "CLIPTextEncode", {{"text", "hidden"}})
        .node("3", "Odd", {{"c", link("2")}})
        .node("6", "Odd", {{"c", link("3", 1)}})
        .node("5", "KSampler", sampler(link("6"), link("6")));
    EXPECT_EQ(_trace_text(GraphView(b.prompt(), info), "5", "positive", false), Targets{});
}

TEST(TraceText, DanglingLinkUpstreamLeadsNowhere) {
    PromptBuilder b;
    b.node("2", "CLIPTextEncode", {{"text", "found"}})
        .node("7", "ConditioningCombine", {{"conditioning_1", link("404")}, {"conditioning_2", link("2")}})
        .node("5", "KSampler", sampler(link("7"), link("404")));
    const GraphView g(b.prompt(), catalogue());
    EXPECT_EQ(_trace_text(g, "5", "positive", false), (Targets{{"2", "text"}}));
    EXPECT_EQ(_trace_text(g, "5", "negative", true), Targets{});
}

TEST(TraceString, LiteralHereOrNothing) {
    PromptBuilder b;
    // The number under "n" shows that only strings are accepted; a number or an absent input gives
    // an empty result.
    b.node("2", "CLIPTextEncode", {{"text", "a"}, {"n", 3}});
    const GraphView g(b.prompt(), catalogue());
    EXPECT_EQ(_trace_string(g, "2", "text"), (Target{"2", "text"}));
    EXPECT_FALSE(_trace_string(g, "2", "n"));
    EXPECT_FALSE(_trace_string(g, "2", "absent"));
}

// An encoder whose text comes through a concatenation of two sources.
struct ScoreCase {
    std::string name;
    std::string id_a, cls_a, text_a;
    std::string id_b, cls_b, text_b;
    // The id of the node expected to win, which can also be the concatenation node itself.
    std::string winner;
};
void PrintTo(const ScoreCase& c, std::ostream* os) {
    *os << c.name;
}

class TraceScore : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(TraceScore, PicksTheBestCandidate) {
    JsonObject info = catalogue();
    // The two classes differ only in the name of their input, "value" against "string", so any
    // difference in rank comes from that name.
    info["ValueNode"] = parse(R"({"input": {"required": {"value": ["STRING"]}}, "output": ["STRING"]})");
    info["TextNode"] = parse(R"({"input": {"required": {"string": ["STRING"]}}, "output": ["STRING"]})");
    const auto& c = GetParam();
    // Picks the input name that fits the class; the primitive classes use "value" as well.
    const auto input_of = [](const std::string& cls) { return cls == "TextNode" ? "string" : "value"; };
    PromptBuilder b;
    b.node(c.id_a, c.cls_a, {{input_of(c.cls_a), c.text_a}})
        .node(c.id_b, c.cls_b, {{input_of(c.cls_b), c.text_b}})
        .node("83:9", "StringConcatenate",
              {{"string_a", link(c.id_a)}, {"string_b", link(c.id_b)}, {"delimiter", ", "}})
        .node("83:27", "CLIPTextEncode", {{"text", link("83:9")}});
    const auto t = _trace_string(GraphView(b.prompt(), info), "83:27", "text");
    // Stops the test before the dereference below when nothing was found.
    ASSERT_TRUE(t);
    EXPECT_EQ(t->node, c.winner);
}

// A root primitive beats an inner one, even a multiline one with longer text. At the same level
// multiline beats length, then the longer text wins, and a tie keeps the first. Length is in code
// points: "ééééé" is 10 bytes in UTF-8 but 5 characters, so the 6 of "abcdef" win. In the last row
// all ids are inner and both texts are empty, so the two-character delimiter in 83:9 wins.
INSTANTIATE_TEST_SUITE_P(
    TraceString, TraceScore,
    ::testing::Values(ScoreCase{"root_primitive_beats_inner", "83:5", "PrimitiveStringMultiline",
                                "a much longer inner text", "7", "PrimitiveString", "short", "7"},
                      ScoreCase{"value_input_ranks_as_primitive", "7", "TextNode", "a much longer plain text",
                                "8", "ValueNode", "x", "8"},
                      ScoreCase{"longer_text_wins", "7", "PrimitiveStringMultiline", "short", "8",
                                "PrimitiveStringMultiline", "longer", "8"},
                      ScoreCase{"code_points_not_bytes", "7", "PrimitiveStringMultiline", "ééééé", "8",
                                "PrimitiveStringMultiline", "abcdef", "8"},
                      ScoreCase{"tie_keeps_first", "7", "PrimitiveStringMultiline", "same", "8",
                                "PrimitiveStringMultiline", "alsO", "7"},
                      ScoreCase{"multiline_beats_length", "7", "PrimitiveString", "a much longer text", "8",
                                "PrimitiveStringMultiline", "x", "8"},
                      ScoreCase{"separator_beats_shorter_plain_texts", "83:7", "TextNode", "", "83:8",
                                "TextNode", "", "83:9"}),
    [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace velmora::analyze::testing
