/*
 * Builds small prompts with PromptBuilder, wraps each in a GraphView together with a class
 * catalogue, and checks what the view answers. The early tests cover what counts as a link and
 * which malformed nodes throw, either on construction or on a later query. The next ones cover
 * titles and catalogue lookups, and the last groups cover the two walks: follow_literal, which
 * chases links from one input to a literal value, and upstream, which yields node ids one at a
 * time. Both walks are also run on cyclic graphs, where they must end.
 */
#include <gtest/gtest.h>

#include "workflows/analyze/builders.hpp"
#include "workflows/analyze/graph_view.hpp"

namespace velmora::analyze::testing {
namespace {

using detail::_is_link;

// One row of the link table. The name becomes the test's suffix through the generator lambda
// below, so it must be unique and use only letters, digits and underscores; json is parsed inside
// the test.
struct LinkCase {
    std::string name;
    std::string json;
    bool link;
};
// GoogleTest finds this overload by argument-dependent lookup, so a failing case is reported by
// its name and not as a dump of the struct's bytes.
void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class IsLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(IsLink, TellsLinksFromLiterals) {
    EXPECT_EQ(_is_link(parse(GetParam().json)), GetParam().link);
}

// A link is an array of exactly two elements with text first. The second element's type plays no
// part, so ["5", "x"] counts, while [5, 0] fails on its first element and an object with keys "0"
// and "1" fails for not being an array.
INSTANTIATE_TEST_SUITE_P(GraphView, IsLink,
                         ::testing::Values(LinkCase{"text_and_number", R"(["5", 0])", true},
                                           LinkCase{"two_texts", R"(["5", "x"])", true},
                                           LinkCase{"one_element", R"(["5"])", false},
                                           LinkCase{"three_elements", R"(["5", 0, 1])", false},
                                           LinkCase{"number_first", R"([5, 0])", false},
                                           LinkCase{"text", R"("5")", false},
                                           LinkCase{"object", R"({"0": "5", "1": 0})", false}),
                         [](const auto& i) { return i.param.name; });

TEST(GraphView, ConsumersKeepEveryLinkInOrder) {
    PromptBuilder b;
    // Input "c" gives its slot as the text "1", which must come out as the number 1. Input "d"
    // points at node 99, which the prompt lacks, yet the link is still recorded under "99".
    b.node("7", "PrimitiveInt", {{"value", 1}})
        .node("8", "Thing",
              {{"a", link("7")}, {"b", link("7")}, {"c", JsonArray{"7", "1"}}, {"d", link("99", 2)}});
    const GraphView g(b.prompt(), catalogue());
    // This has to be an ASSERT, because the lines below index the vector and would read past its
    // end if links were dropped.
    ASSERT_EQ(g.consumers.at("7").size(), 3u);
    EXPECT_EQ(g.consumers.at("7")[0].input, "a");
    EXPECT_EQ(g.consumers.at("7")[1].input, "b");
    EXPECT_EQ(g.consumers.at("7")[2].slot, 1);
    EXPECT_EQ(g.consumers.at("99")[0].node, "8");
}

// Each parameter is the JSON of a link's second element. The pair still has the shape of a link,
// so it isn't passed over as a literal; turning the slot into a number is what fails.
class BadSlot : public ::testing::TestWithParam<std::string> {};

TEST_P(BadSlot, FailsConstruction) {
    PromptBuilder b;
    b.node("8", "Thing", {{"a", JsonArray{"7", parse(GetParam())}}});
    EXPECT_THROW(GraphView(b.prompt(), catalogue()), GraphError);
}

// Text is accepted as a slot only when it reads as a whole number: "1" works in the consumers test
// above, while "1.5" and "x" throw here.
INSTANTIATE_TEST_SUITE_P(GraphView, BadSlot, ::testing::Values("null", "[0]", R"("1.5")", R"("x")"));

TEST(GraphView, MalformedNodesAreGraphErrors) {
    // Missing inputs, or a node that is no object, stop the constructor itself, since it reads the
    // inputs of the nodes to collect their links.
    const JsonObject no_inputs{{"1", JsonObject{{"class_type", "KSampler"}}}};
    EXPECT_THROW(GraphView(no_inputs, catalogue()), GraphError);
    const JsonObject not_object{{"1", JsonArray{}}};
    EXPECT_THROW(GraphView(not_object, catalogue()), GraphError);

    // A missing class_type doesn't stop construction. The error comes only when the class is asked
    // for, directly through cls or indirectly through node_info, and an id absent from the prompt
    // raises the same error type.
    const JsonObject no_class{{"1", JsonObject{{"inputs", JsonObject{}}}}};
    const GraphView g(no_class, catalogue());
    EXPECT_THROW(g.cls("1"), GraphError);
    EXPECT_THROW(g.node_info("1"), GraphError);
    EXPECT_THROW(g.cls("2"), GraphError);
}

TEST(GraphView, TitleFallsBackToClass) {
    PromptBuilder b;
    // The optional fourth argument sets the node's title; node 1 goes without one and so falls
    // back to its class.
    b.node("1", "KSampler", {}).node("2", "KSampler", {}, "$Seed");
    JsonObject p = b.prompt();
    // Nodes 3 to 5 are written by hand to get _meta shapes the builder calls above don't produce:
    // no title, an empty title, and a _meta that is text. The first two fall back to the class,
    // while the third throws when the title is read, not on construction.
    p["3"] = JsonObject{{"inputs", JsonObject{}}, {"class_type", "VAEDecode"}, {"_meta", JsonObject{}}};
    p["4"] = JsonObject{
        {"inputs", JsonObject{}}, {"class_type", "VAEDecode"}, {"_meta", JsonObject{{"title", ""}}}};
    p["5"] = JsonObject{{"inputs", JsonObject{}}, {"class_type", "VAEDecode"}, {"_meta", "x"}};
    const GraphView g(p, catalogue());
    EXPECT_EQ(g.title("1"), "KSampler");
    EXPECT_EQ(g.title("2"), "$Seed");
    EXPECT_EQ(g.title("3"), "VAEDecode");
    EXPECT_EQ(g.title("4"), "VAEDecode");
    EXPECT_THROW(g.title("5"), GraphError);
}

TEST(GraphView, UnknownClassReadsAsEmptyEntry) {
    PromptBuilder b;
    // NoSuchNode is a class without a catalogue entry. It has to read as an empty entry, so that
    // lookups answer "nothing" where a missing class_type would throw.
    b.node("1", "NoSuchNode", {{"image", "a.png"}}).node("2", "VAEDecode", {});
    const GraphView g(b.prompt(), catalogue());
    EXPECT_TRUE(g.node_info("1").empty());
    EXPECT_EQ(g.output_type("1", 0), nullptr);
    EXPECT_FALSE(g.input_spec("1", "image"));
    EXPECT_FALSE(g.is_output("1"));
    EXPECT_TRUE(g.output_is("2", 0, "IMAGE"));
    // Slot 1 lies just past the single output of VAEDecode, and -1 lies before the first. Both
    // give a null pointer, so callers can pass a slot taken from a link without checking its
    // range.
    EXPECT_EQ(g.output_type("2", 1), nullptr);
    EXPECT_EQ(g.output_type("2", -1), nullptr);
}

TEST(GraphView, InputSpecReadsOptionalSectionToo) {
    // The three sections hold one input each, which shows which are searched: "b" in optional is
    // found, "c" in hidden is not.
    JsonObject info{
        {"Thing",
         parse(R"({"input": {"required": {"a": ["INT"]}, "optional": {"b": ["STRING", {"multiline": true}]},
                                         "hidden": {"c": ["INT"]}}})")}};
    PromptBuilder b;
    b.node("1", "Thing", {});
    const GraphView g(b.prompt(), info);
    // Guards the dereference on the next line, which would be undefined on an empty result.
    ASSERT_TRUE(g.input_spec("1", "b"));
    EXPECT_EQ(*g.input_spec("1", "b")->type, "STRING");
    EXPECT_FALSE(g.input_spec("1", "c"));
}

TEST(FollowLiteral, FindsLiteralsWhereTheyLive) {
    PromptBuilder b;
    // Node 2 offers both "value" and "seed", so the input name the walk started from can matter.
    // Inputs "cfg", "a" and "b" hold 0, false and empty text, which are literals like any other;
    // null is not.
    b.node("1", "PrimitiveInt", {{"value", 42}})
        .node("2", "Both", {{"value", 1}, {"seed", 2}})
        .node("3", "KSampler",
              {{"seed", link("1")},
               {"steps", link("2")},
               {"cfg", 0},
               {"a", false},
               {"b", ""},
               {"n", nullptr},
               {"d", link("99")},
               {"e", link("2")}});
    const GraphView g(b.prompt(), catalogue());
    EXPECT_EQ(g.follow_literal("3", "seed"), (Target{"1", "value"}));
    // Node 2 has no input called "steps", so "value" is taken even though "seed" is there too.
    EXPECT_EQ(g.follow_literal("3", "steps"), (Target{"2", "value"}));
    EXPECT_EQ(g.follow_literal("3", "e"), (Target{"2", "value"}));
    EXPECT_EQ(g.follow_literal("3", "cfg"), (Target{"3", "cfg"}));
    EXPECT_EQ(g.follow_literal("3", "a"), (Target{"3", "a"}));
    EXPECT_EQ(g.follow_literal("3", "b"), (Target{"3", "b"}));
    EXPECT_FALSE(g.follow_literal("3", "n"));
    EXPECT_FALSE(g.follow_literal("3", "absent"));
    // The link to absent node 99 gives no result and doesn't throw; the same goes for a start node
    // that isn't in the prompt.
    EXPECT_FALSE(g.follow_literal("3", "d"));
    EXPECT_FALSE(g.follow_literal("99", "seed"));

    // The same "Both" node, now reached from an input called "seed": the input of the same name
    // wins over "value", so the target is 2/seed and not 2/value.
    PromptBuilder c;
    c.node("2", "Both", {{"value", 1}, {"seed", 2}}).node("3", "KSampler", {{"seed", link("2")}});
    EXPECT_EQ(GraphView(c.prompt(), catalogue()).follow_literal("3", "seed"), (Target{"2", "seed"}));
}

TEST(FollowLiteral, FirstLinkedCandidateDecides) {
    PromptBuilder b;
    // The relay's "value" link leads to missing node 99, while its "int" link would reach the
    // literal 5. The search must settle on "value" and give up there, without going back to try
    // "int".
    b.node("1", "PrimitiveInt", {{"value", 5}})
        .node("2", "Relay", {{"value", link("99")}, {"int", link("1")}})
        .node("3", "KSampler", {{"seed", link("2")}});
    EXPECT_FALSE(GraphView(b.prompt(), catalogue()).follow_literal("3", "seed"));
}

// A chain of `links` primitive-like relays above input "seed" of node "s".
JsonObject relay_chain(int links) {
    // Node r0 holds the literal, and each later relay links to the one before it. With links = 3
    // the path is s, r2, r1, r0, which is three links. The argument must be at least 1, since 0
    // would make "s" link to a node named "r-1".
    PromptBuilder b;
    b.node("r0", "PrimitiveInt", {{"value", 9}});
    for (int i = 1; i < links; ++i) {
        b.node("r" + std::to_string(i), "Relay", {{"value", link("r" + std::to_string(i - 1))}});
    }
    b.node("s", "KSampler", {{"seed", link("r" + std::to_string(links - 1))}});
    return b.prompt();
}

// The link count of a chain and whether the literal at its far end is expected to be found.
struct ChainCase {
    int links;
    bool found;
};

class LiteralChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(LiteralChain, StopsBelowTenLinks) {
    const JsonObject p = relay_chain(GetParam().links);
    const auto t = GraphView(p, catalogue()).follow_literal("s", "seed");
    EXPECT_EQ(t.has_value(), GetParam().found);
    // The target is compared only when there is one; the line above has already reported a wrong
    // presence or absence.
    if (t) {
        EXPECT_EQ(*t, (Target{"r0", "value"}));
    }
}

// The cases sit on both sides of the limit: nine links are still followed to r0, ten are not.
INSTANTIATE_TEST_SUITE_P(FollowLiteral, LiteralChain,
                         ::testing::Values(ChainCase{1, true}, ChainCase{8, true}, ChainCase{9, true},
                                           ChainCase{10, false}, ChainCase{11, false}),
                         [](const auto& i) { return "links_" + std::to_string(i.param.links); });

TEST(FollowLiteral, CycleYieldsNone) {
    PromptBuilder b;
    // Each relay's "value" points at the other, so no literal exists and the walk has to stop by
    // itself.
    b.node("1", "Relay", {{"value", link("2")}}).node("2", "Relay", {{"value", link("1")}});
    EXPECT_FALSE(GraphView(b.prompt(), catalogue()).follow_literal("1", "value"));
}

// Drains the walk into a list. The walk hands out one id per call to next and an empty optional at
// the end, and the start nodes come out too, ahead of what they link to.
std::vector<std::string> walk_all(const GraphView& g, std::vector<std::string> starts) {
    std::vector<std::string> out;
    auto w = g.upstream(starts);
    while (auto id = w.next()) out.push_back(*id);
    return out;
}

TEST(Upstream, BreadthFirstOverLinksOnly) {
    PromptBuilder b;
    b.node("1", "Src", {{"x", 1}})
        .node("5", "Mid", {{"a", link("1")}})
        .node("6", "Mid", {{"a", link("1")}, {"lost", link("404")}})
        .node("9", "Out", {{"p", link("5")}, {"lit", JsonArray{"6"}}, {"q", link("6")}});
    const GraphView g(b.prompt(), catalogue());
    // Node 9 comes first, then its linked nodes 5 and 6 in input order, then 1, which appears once
    // although both 5 and 6 link to it. Missing node 404 is left out, and the one-element array in
    // "lit" is no link.
    EXPECT_EQ(walk_all(g, {"9"}), (std::vector<std::string>{"9", "5", "6", "1"}));
}

TEST(Upstream, CycleEnds) {
    PromptBuilder b;
    b.node("1", "N", {{"a", link("3")}})
        .node("2", "N", {{"a", link("1")}})
        .node("3", "N", {{"a", link("2")}});
    // From 3 the links go to 2, then 1, then back to 3, which has already been visited, so the
    // walk ends with each node listed once.
    EXPECT_EQ(walk_all(GraphView(b.prompt(), catalogue()), {"3"}), (std::vector<std::string>{"3", "2", "1"}));
}

}  // namespace
}  // namespace velmora::analyze::testing
