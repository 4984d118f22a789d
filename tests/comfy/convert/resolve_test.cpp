// Link resolution, seen through what the consuming node's input becomes.
#include "comfy/convert/builders.hpp"

#include <gtest/gtest.h>

namespace velmora::convert {
namespace {

using testing::convert;
using testing::GraphBuilder;

constexpr std::int64_t CONSUMER = 100;

// Adds the consumer node 100 whose input "samples" is fed by `from`'s output `slot`.
void feed(GraphBuilder& g, std::int64_t from, std::int64_t slot) {
    // This adds the consumer itself, so call it once per graph. The link targets slot 0 because
    // samples is its first input.
    g.node(CONSUMER, "VAEDecode").in(CONSUMER, "samples", "LATENT");
    g.link(from, slot, CONSUMER, 0);
}

// What the consumer's input became: its dumps text, or "absent".
std::string fed(const ConversionResult& r) {
    // A consumer missing from the prompt makes at throw, so "absent" can mean nothing but a
    // missing input.
    const JsonObject& inputs = r.prompt.at(std::to_string(CONSUMER)).at("inputs").as_object();
    const Json* v = inputs.if_contains("samples");
    return v ? dumps(*v) : "absent";
}

// A conversion that succeeds gives "converted", which differs from the error messages and so shows
// up plainly in a failed comparison.
std::string conversion_error(const JsonObject& workflow) {
    try {
        convert(workflow);
    } catch (const ConversionError& e) {
        return e.what();
    }
    return "converted";
}

// The LATENT input and output both have slot 0. The sampler has no widget values, and returning
// the builder allows chaining.
GraphBuilder& add_sampler(GraphBuilder& g, std::int64_t id, int mode = 0) {
    return g.node(id, "KSampler", nullptr, mode).in(id, "latent_image", "LATENT").out(id, "LATENT");
}

// A chain loader -> `reroutes` Reroutes -> consumer: reroutes + 1 links.
std::string through_reroutes(int reroutes) {
    GraphBuilder g;
    add_sampler(g, 1);
    std::int64_t prev = 1;
    for (int i = 0; i < reroutes; ++i) {
        // Starting at 1000 keeps the reroutes' ids clear of sampler 1 and consumer 100.
        const std::int64_t id = 1000 + i;
        g.node(id, "Reroute").in(id, "", "*").out(id, "*");
        g.link(prev, 0, id, 0);
        prev = id;
    }
    feed(g, prev, 0);
    try {
        return fed(convert(g.workflow()));
    } catch (const ConversionError& e) {
        return e.what();
    }
}

TEST(Resolve, AChainMayFollowTwoHundredLinks) {
    // 199 reroutes make 200 links, the most that may be followed. One more makes 201 and is
    // refused with the cycle message, although this chain has no loop.
    EXPECT_EQ(through_reroutes(199), R"(["1", 0])");
    EXPECT_EQ(through_reroutes(200), "Link cycle detected");
}

TEST(Resolve, RerouteIgnoresTheAskedSlot) {
    GraphBuilder g;
    add_sampler(g, 1);
    g.node(2, "Reroute").in(2, "", "*").out(2, "*").out(2, "*");
    g.link(1, 0, 2, 0);
    // The consumer asks for output 1, but the answer is what feeds the reroute's input, at the
    // sampler's slot 0.
    feed(g, 2, 1);
    EXPECT_EQ(fed(convert(g.workflow())), R"(["1", 0])");
}

TEST(Resolve, RerouteInTheNameCountsOnlyWithoutCatalogueEntry) {
    // MyRerouteNode is not in the catalogue, so its name makes it a reroute and the link passes
    // through to node 1. ImageReroutePlus is a known class, so it stays a node of its own.
    for (const auto& [type, expected] :
         {std::pair{"MyRerouteNode", R"(["1", 0])"}, std::pair{"ImageReroutePlus", R"(["2", 0])"}}) {
        GraphBuilder g;
        add_sampler(g, 1);
        g.node(2, type).in(2, "image", "IMAGE").out(2, "IMAGE");
        g.link(1, 0, 2, 0);
        feed(g, 2, 0);
        EXPECT_EQ(fed(convert(g.workflow())), expected) << type;
    }
}

TEST(Resolve, PrimitiveGivesItsFirstValue) {
    // The consumer asks for output 1, yet [7, 8] gives 7, so the slot does not pick the value. An
    // empty list, null and an object have no first value, and the input is dropped.
    for (const auto& [widgets, expected] :
         {std::pair{Json(JsonArray{7, 8}), "7"}, std::pair{Json(JsonArray{}), "absent"},
          std::pair{Json(), "absent"}, std::pair{Json(JsonObject{{"value", 7}}), "absent"}}) {
        GraphBuilder g;
        g.node(2, "PrimitiveNode", widgets).out(2, "INT").out(2, "INT");
        feed(g, 2, 1);
        EXPECT_EQ(fed(convert(g.workflow())), expected) << dumps(widgets);
    }
}

TEST(Resolve, DeadEndsGiveNothing) {
    GraphBuilder g;
    add_sampler(g, 1, MODE_MUTED);
    feed(g, 1, 0);
    EXPECT_EQ(fed(convert(g.workflow())), "absent");

    GraphBuilder h;
    h.node(CONSUMER, "VAEDecode").in(CONSUMER, "samples", "LATENT");
    h.at(CONSUMER)["inputs"].as_array()[0].as_object()["link"] = 77;  // no such link
    EXPECT_EQ(fed(convert(h.workflow())), "absent");
}

TEST(Resolve, LinkZeroIsALink) {
    GraphBuilder g;
    add_sampler(g, 1);
    feed(g, 1, 0);
    JsonObject w = g.workflow();
    w["links"] = parse(R"([[0, 1, 0, 100, 0, "LATENT"]])");
    // The consumer was added second, so it is nodes[1]. Code that took 0 to mean "no link" would
    // drop this input.
    w["nodes"].as_array()[1].as_object()["inputs"].as_array()[0].as_object()["link"] = 0;
    EXPECT_EQ(fed(convert(w)), R"(["1", 0])");
}

TEST(Resolve, GetNodeFindsTheFirstSetNodeAcrossLevels) {
    // SetNode "m" at the top level, fed by node 4; a second "m" inside the
    // subgraph comes later in the walk; the GetNode sits inside instance 83.
    GraphBuilder inner;
    // This GetNode and the SetNode in the same subgraph share the name "m", so a search that began
    // at its own level would find node 6.
    inner.node(2, "GetNode", JsonArray{"m"}).out(2, "*");
    inner.node(3, "VAEDecode").in(3, "samples", "LATENT");
    inner.link(2, 0, 3, 0);
    inner.node(6, "SetNode", JsonArray{"m"}).in(6, "x", "*");
    add_sampler(inner, 7);
    inner.link(7, 0, 6, 0);
    GraphBuilder g;
    add_sampler(g, 4);
    g.node(5, "SetNode", JsonArray{"m"}).in(5, "x", "*").out(5, "*");
    g.link(4, 0, 5, 0);
    g.node(83, "sub");
    // A link taken from the SetNode's own output names a node the prompt lacks.
    feed(g, 5, 0);
    const auto r = convert(g.workflow(JsonArray{inner.definition("sub")}));
    // The top-level SetNode wins because the walk meets it first. Choosing the inner one would
    // give ["83:7", 0].
    EXPECT_EQ(dumps(r.prompt.at("83:3").at("inputs").at("samples")), R"(["4", 0])");
    EXPECT_EQ(fed(r), "absent");
    EXPECT_EQ(dumps(r.record.at("warnings")), "[]");
}

TEST(Resolve, UnmatchedGetNodeWarnsOncePerInput) {
    GraphBuilder g;
    g.node(2, "GetNode", JsonArray{"lost"}).out(2, "*");
    g.node(3, "ImageBlend").in(3, "image1", "IMAGE").in(3, "image2", "IMAGE");
    g.link(2, 0, 3, 0);
    g.link(2, 0, 3, 1);
    // A GetNode without widget values has the empty name, which is reported in the same way.
    g.node(4, "GetNode").out(4, "*");
    g.in(3, "mask", "MASK");
    g.link(4, 0, 3, 2);
    const auto r = convert(g.workflow());
    // Three inputs give three warnings in input order; the repeated 'lost' is not merged.
    EXPECT_EQ(dumps(r.record.at("warnings")),
              R"(["GetNode 'lost' has no matching SetNode", "GetNode 'lost' has no matching SetNode", )"
              R"("GetNode '' has no matching SetNode"])");
    EXPECT_EQ(dumps(r.prompt.at("3").at("inputs")), R"({})");
}

TEST(Resolve, GetSetLoopIsACycle) {
    GraphBuilder g;
    g.node(2, "GetNode", JsonArray{"loop"}).out(2, "*");
    g.node(3, "SetNode", JsonArray{"loop"}).in(3, "x", "*");
    // The one link runs from the GetNode to the SetNode. The loop closes through the shared name,
    // so a check of links alone would miss it.
    g.link(2, 0, 3, 0);
    feed(g, 2, 0);
    EXPECT_EQ(conversion_error(g.workflow()), "Link cycle detected");
}

TEST(Resolve, RgthreeSwitchPassesItsFirstLinkedInputOnly) {
    GraphBuilder g;
    add_sampler(g, 1, MODE_MUTED);
    add_sampler(g, 2);
    g.node(3, "Fast Bypasser (rgthree)")
        .in(3, "a", "*")
        .in(3, "b", "*")
        .in(3, "c", "*")
        .out(3, "*")
        .out(3, "*");
    // Input a has no link and b leads to a muted sampler, while c leads to a live one. The first
    // linked input is b, and when it gives nothing c is not tried.
    g.link(1, 0, 3, 1);
    g.link(2, 0, 3, 2);
    feed(g, 3, 1);
    EXPECT_EQ(fed(convert(g.workflow())), "absent");

    GraphBuilder h;
    add_sampler(h, 2);
    h.node(3, "Fast Muter (rgthree)").in(3, "a", "*").out(3, "*").out(3, "*");
    h.link(2, 0, 3, 0);
    // The consumer asks for output 1 of a node with a single input, which shows that the first
    // linked input is used whatever slot is asked for.
    feed(h, 3, 1);
    EXPECT_EQ(fed(convert(h.workflow())), R"(["2", 0])");
}

TEST(Resolve, InstanceOutputIsFedFromInside) {
    GraphBuilder inner;
    add_sampler(inner, 27);
    add_sampler(inner, 28);
    inner.link(27, 0, SUBGRAPH_OUTPUT_NODE, 1);
    inner.link(28, 0, SUBGRAPH_OUTPUT_NODE, 1);  // a second id in linkIds is not followed
    GraphBuilder g;
    g.node(83, "sub").out(83, "LATENT").out(83, "LATENT");
    feed(g, 83, 1);
    const JsonArray defs{inner.definition("sub")};
    // The inner sampler is named by its flat id, with the instance's id in front.
    EXPECT_EQ(fed(convert(g.workflow(defs))), R"(["83:27", 0])");

    GraphBuilder h;
    h.node(83, "sub").out(83, "LATENT").out(83, "LATENT");
    feed(h, 83, 0);  // output 0 has no linkIds
    EXPECT_EQ(fed(convert(h.workflow(defs))), "absent");
}

// A negative slot names no output (it does not count from the end).
TEST(Resolve, NegativeSlotNamesNoOutput) {
    GraphBuilder inner;
    add_sampler(inner, 27);
    inner.link(27, 0, SUBGRAPH_OUTPUT_NODE, 0);
    GraphBuilder g;
    g.node(83, "sub").out(83, "LATENT");
    g.node(CONSUMER, "VAEDecode").in(CONSUMER, "samples", "LATENT");
    JsonObject w = g.workflow(JsonArray{inner.definition("sub")});
    // The link is added by hand with slot -1. Counting from the end would pick the instance's one
    // output and give ["83:27", 0].
    w["links"].as_array().push_back(JsonArray{9, 83, -1, CONSUMER, 0, "LATENT"});
    w["nodes"].as_array()[1].as_object()["inputs"].as_array()[0].as_object()["link"] = 9;
    EXPECT_EQ(fed(convert(w)), "absent");
}

TEST(Resolve, MutedInstanceGivesNothingBypassedPassesItsInputs) {
    GraphBuilder inner;
    add_sampler(inner, 27);
    inner.link(-10, 0, 27, 0);
    inner.link(27, 0, SUBGRAPH_OUTPUT_NODE, 0);
    inner.subgraph_input("latent");
    const JsonArray defs{inner.definition("sub")};
    // The same graph under three modes: a normal instance gives its inner sampler, a muted one
    // gives nothing, and a bypassed one hands on sampler 1, which feeds its LATENT input.
    for (const auto& [mode, expected] : {std::pair{0, R"(["83:27", 0])"}, std::pair{MODE_MUTED, "absent"},
                                         std::pair{MODE_BYPASS, R"(["1", 0])"}}) {
        GraphBuilder g;
        add_sampler(g, 1);
        g.node(83, "sub", nullptr, mode).in(83, "latent", "LATENT").out(83, "LATENT");
        g.link(1, 0, 83, 0);
        feed(g, 83, 0);
        EXPECT_EQ(fed(convert(g.workflow(defs))), expected) << mode;
    }
}

TEST(Resolve, SwitchableBypassedNodeIsItself) {
    GraphBuilder g;
    add_sampler(g, 1);
    // Node 2's input is linked to node 1, so passing through the bypass would give ["1", 0].
    // Because it can be switched later, the reference stays on node 2.
    add_sampler(g, 2, MODE_BYPASS);
    g.link(1, 0, 2, 0);
    feed(g, 2, 0);
    EXPECT_EQ(fed(convert(g.workflow())), R"(["2", 0])");
}

// Each bypassed node offers two inputs of the output's type that both lead
// to the previous one, and the far end is muted: trying every path would
// take 2^40 steps. The conversion refuses instead of running for ever.
TEST(Resolve, BranchingBypassesAreBounded) {
    GraphBuilder g;
    // The muted end makes every path fail, so no early success can cut the search short.
    add_sampler(g, 1, MODE_MUTED);
    std::int64_t prev = 1;
    for (int i = 0; i < 40; ++i) {
        const std::int64_t id = 10 + i;
        g.node(id, "NotInCatalogue", nullptr, MODE_BYPASS)
            .in(id, "a", "LATENT")
            .in(id, "b", "LATENT")
            .out(id, "LATENT");
        g.link(prev, 0, id, 0);
        g.link(prev, 0, id, 1);
        prev = id;
    }
    feed(g, prev, 0);
    // The longest path has 41 links, well under the 200 allowed for a chain, so it is the total
    // work that is refused, with a message of its own.
    EXPECT_EQ(conversion_error(g.workflow()), "Links too complex to resolve");
}

}  // namespace
}  // namespace velmora::convert
