// Subgraph flattening: the level tree, its bounds, and the crossing of a
// subgraph's input border.
#include "comfy/convert/builders.hpp"

#include <gtest/gtest.h>

namespace velmora::convert {
namespace {

using testing::convert;
using testing::GraphBuilder;

// Folds success and refusal into one string, so a workflow that converts when it should be refused
// shows its prompt in the failure message. Only ConversionError is caught here.
std::string outcome(const JsonObject& workflow) {
    try {
        return dumps(convert(workflow).prompt);
    } catch (const ConversionError& e) {
        return e.what();
    }
}

// Definitions d1..dN, each holding an instance of the next and a decoder;
// the top level holds an instance of d1, so the last decoder sits N deep.
JsonObject nested(int levels) {
    JsonArray defs;
    for (int i = 1; i <= levels; ++i) {
        GraphBuilder d;
        // The last definition gets no instance node, which ends the chain. For levels = 2, d1
        // holds node 1 of type d2 and decoder 2, while d2 holds decoder 2 alone.
        if (i < levels) d.node(1, "d" + std::to_string(i + 1));
        d.node(2, "VAEDecode");
        defs.push_back(d.definition("d" + std::to_string(i)));
    }
    GraphBuilder top;
    top.node(1, "d1");
    return top.workflow(defs);
}

TEST(Subgraph, NestsSixteenDeep) {
    const auto r = convert(nested(16));
    std::string deepest;
    // A key in the prompt is the path of instance ids joined by colons, then the node's own id.
    // The instances here all have id 1, so the deepest decoder sits under sixteen times "1:"
    // followed by 2.
    for (int i = 0; i < 16; ++i) deepest += "1:";
    EXPECT_TRUE(r.prompt.contains(deepest + "2"));
    EXPECT_EQ(r.prompt.size(), 16u);
    EXPECT_EQ(outcome(nested(17)), "Subgraphs nested too deeply");
}

TEST(Subgraph, SelfContainingDefinitionIsRefused) {
    // The definition holds an instance of itself, so following it would never end. The expected
    // message is the one for depth: a cycle is stopped by the same bound as a long chain.
    GraphBuilder d;
    d.node(1, "loop").node(2, "VAEDecode");
    GraphBuilder top;
    top.node(5, "loop");
    EXPECT_EQ(outcome(top.workflow(JsonArray{d.definition("loop")})), "Subgraphs nested too deeply");
}

// Four instances per level multiply to 4^16 levels from a file of a few
// kilobytes; the expansion is bounded before memory runs out.
TEST(Subgraph, MultiplyingInstancesAreBounded) {
    JsonArray defs;
    for (int i = 0; i < 16; ++i) {
        GraphBuilder d;
        // d0 holds four decoders, each later definition four instances of the one before. From d15
        // to d0 is sixteen levels, which the depth bound still admits, so the refusal must come
        // from the bound on size.
        for (int k = 1; k <= 4; ++k) d.node(k, i == 0 ? "VAEDecode" : "d" + std::to_string(i - 1));
        defs.push_back(d.definition("d" + std::to_string(i)));
    }
    GraphBuilder top;
    top.node(1, "d15");
    EXPECT_EQ(outcome(top.workflow(defs)), "Subgraphs expand to too many nodes");
}

TEST(Subgraph, ExpansionBoundAtItsEdge) {
    GraphBuilder one;
    one.node(1, "VAEDecode");
    const JsonArray defs{one.definition("one")};
    GraphBuilder top;
    for (std::int64_t id = 1; id <= 10'000; ++id) top.node(id, "one");
    EXPECT_EQ(convert(top.workflow(defs)).prompt.size(), 10'000u);
    top.node(10'001, "one");
    EXPECT_EQ(outcome(top.workflow(defs)), "Subgraphs expand to too many nodes");
}

// Few nodes, but each copy of the definition carries a large text.
TEST(Subgraph, ExpandedTextIsBounded) {
    GraphBuilder big;
    // One text is 2^20 = 1,048,576 characters. Fifteen copies still convert; the sixteenth brings
    // the text alone to 16,777,216 characters and is refused, with the message for too many nodes
    // although there are few.
    big.node(1, "CLIPTextEncode", JsonArray{std::string(1 << 20, 'a')});
    const JsonArray defs{big.definition("big")};
    GraphBuilder top;
    for (std::int64_t id = 1; id <= 15; ++id) top.node(id, "big");
    EXPECT_EQ(convert(top.workflow(defs)).prompt.size(), 15u);
    top.node(16, "big");
    EXPECT_EQ(outcome(top.workflow(defs)), "Subgraphs expand to too many nodes");
}

// Inner sampler 27 takes its latent from subgraph input 0 ("latent") and its
// seed from subgraph input 1 ("seed"), through links leaving the -10 node.
GraphBuilder sampler_subgraph() {
    GraphBuilder inner;
    inner.subgraph_input("latent").subgraph_input("seed");
    // The widget values are seed 1, the word "fixed" and steps 20. The word takes a place in the
    // list but belongs to no input, so it has to be stepped over to reach steps.
    inner.node(27, "KSampler", JsonArray{1, "fixed", 20})
        .in(27, "latent_image", "LATENT")
        .in(27, "seed", "INT", "seed")
        .out(27, "LATENT");
    inner.link(SUBGRAPH_INPUT_NODE, 0, 27, 0);
    inner.link(SUBGRAPH_INPUT_NODE, 1, 27, 1);
    return inner;
}

TEST(Subgraph, EachInstanceResolvesItsOwnInputs) {
    const JsonArray defs{sampler_subgraph().definition("sub")};
    GraphBuilder top;
    top.node(4, "EmptyLatentImage").out(4, "LATENT");
    top.node(5, "EmptyLatentImage").out(5, "LATENT");
    // Both instances share one definition but draw the latent from different nodes. Inputs
    // resolved per definition instead of per instance would give both copies the same source.
    for (const auto& [inst, src] : {std::pair{83, 4}, std::pair{90, 5}}) {
        top.node(inst, "sub", JsonArray{7}).in(inst, "latent", "LATENT").in(inst, "seed", "INT", "seed");
        top.link(src, 0, inst, 0);
    }
    const auto r = convert(top.workflow(defs));
    // The link into 83:27 starts at border slot 0, goes on to the input "latent" of instance 83
    // and from there to node 4, output 0. The seed has no outer link, so the instance's widget
    // value 7 replaces the inner 1.
    EXPECT_EQ(dumps(r.prompt.at("83:27").at("inputs")),
              R"({"seed": 7, "steps": 20, "latent_image": ["4", 0]})");
    EXPECT_EQ(dumps(r.prompt.at("90:27").at("inputs")),
              R"({"seed": 7, "steps": 20, "latent_image": ["5", 0]})");
}

struct WidgetCase {
    std::string_view name;
    std::string_view instance;  // fields of the instance node (inputs, properties, widgets_values)
    std::string_view seed;      // the inner seed input: the instance's value or the inner widget's 1
    std::string_view text;      // "none" when the instance shows no value
};

class InstanceWidgets : public ::testing::TestWithParam<WidgetCase> {};

// What the instance shows for its unlinked subgraph inputs "seed" and "text".
TEST_P(InstanceWidgets, ReadTheInstanceValues) {
    GraphBuilder inner;
    inner.subgraph_input("seed").subgraph_input("text");
    inner.node(27, "KSampler", JsonArray{1, "fixed", 20}).in(27, "seed", "INT", "seed");
    inner.node(28, "CLIPTextEncode", JsonArray{"none"}).in(28, "text", "STRING", "text");
    inner.link(SUBGRAPH_INPUT_NODE, 0, 27, 0);
    inner.link(SUBGRAPH_INPUT_NODE, 1, 28, 0);
    JsonObject instance = parse(GetParam().instance).as_object();
    instance["id"] = 83;
    instance["type"] = "sub";
    JsonObject w = GraphBuilder().workflow(JsonArray{inner.definition("sub")});
    w["nodes"].as_array().push_back(instance);
    const auto r = convert(w);
    EXPECT_EQ(dumps(r.prompt.at("83:27").at("inputs").at("seed")), GetParam().seed);
    EXPECT_EQ(r.prompt.at("83:28").at("inputs").at("text"), Json(GetParam().text));
}

// With proxyWidgets, the entries marked -1 take the values in turn: the "27" entry uses none, so
// "a cat" goes to text. Without it, the inputs that have a widget set the order, and "model" is
// stepped over. Values given as an object are looked up by name. For a repeated name the first
// input decides: "text" has no widget there, so the inner "none" stays, yet the second "text"
// still uses up "a cat" and seed gets 5. A missing value falls back to the inner widget, but null
// counts as given.
INSTANTIATE_TEST_SUITE_P(
    Subgraph, InstanceWidgets,
    ::testing::Values(
        WidgetCase{"proxy_widgets_order",
                   R"({"inputs": [{"name": "seed", "widget": {"name": "seed"}, "link": null},
                                  {"name": "text", "widget": {"name": "text"}, "link": null}],
                       "properties": {"proxyWidgets": [["-1", "seed"], ["27", "steps"], ["-1", "text"]]},
                       "widgets_values": [5, "a cat"]})",
                   "5", "a cat"},
        WidgetCase{"widget_inputs_order",
                   R"({"inputs": [{"name": "seed", "widget": {"name": "seed"}, "link": null},
                                  {"name": "model", "link": null},
                                  {"name": "text", "widget": {"name": "text"}, "link": null}],
                       "widgets_values": [5, "a cat"]})",
                   "5", "a cat"},
        WidgetCase{"named_values",
                   R"({"inputs": [{"name": "seed", "widget": {}}, {"name": "text", "widget": {}}],
                       "widgets_values": {"seed": 5}})",
                   "5", "none"},
        WidgetCase{"too_few_values",
                   R"({"inputs": [{"name": "seed", "widget": {}}, {"name": "text", "widget": {}}],
                       "widgets_values": [5]})",
                   "5", "none"},
        WidgetCase{
            "first_same_named_input_decides",
            R"({"inputs": [{"name": "text"}, {"name": "text", "widget": {}}, {"name": "seed", "widget": {}}],
                       "widgets_values": ["a cat", 5]})",
            "5", "none"},
        WidgetCase{"null_is_a_value",
                   R"({"inputs": [{"name": "seed", "widget": {}}, {"name": "text", "widget": {}}],
                       "widgets_values": [null, "x"]})",
                   "null", "x"},
        WidgetCase{"no_matching_input", R"({"inputs": [], "widgets_values": [5, "a"]})", "1", "none"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Subgraph, InputBorderOutsideASubgraphLeadsNowhere) {
    GraphBuilder top;
    top.node(1, "VAEDecode").in(1, "samples", "LATENT");
    // At the top level there is no instance to step out to, so this link has no source. The input
    // is left out and the conversion still succeeds.
    top.link(SUBGRAPH_INPUT_NODE, 0, 1, 0);
    EXPECT_EQ(dumps(convert(top.workflow()).prompt.at("1").at("inputs")), "{}");

    GraphBuilder inner;  // a link from input slot 3 of a subgraph with one input
    inner.subgraph_input("latent");
    inner.node(27, "VAEDecode").in(27, "samples", "LATENT");
    inner.link(SUBGRAPH_INPUT_NODE, 3, 27, 0);
    GraphBuilder g;
    g.node(83, "sub").in(83, "latent", "LATENT");
    EXPECT_EQ(dumps(convert(g.workflow(JsonArray{inner.definition("sub")})).prompt.at("83:27").at("inputs")),
              "{}");
}

TEST(Subgraph, TypeNamingNoDefinitionIsAnOrdinaryNode) {
    GraphBuilder g;
    g.node(83, "VAEDecode");
    // The definition "sub" is present but unused: its sampler must not show up, and node 83 keeps
    // a plain key without a path.
    EXPECT_EQ(dumps(convert(g.workflow(JsonArray{sampler_subgraph().definition("sub")})).prompt),
              R"({"83": {"class_type": "VAEDecode", "inputs": {}, "_meta": {"title": "VAE Decode"}}})");
}

TEST(Subgraph, LaterDefinitionWithTheSameIdCounts) {
    GraphBuilder a;
    a.node(1, "VAEDecode");
    GraphBuilder b;
    b.node(2, "VAEDecode");
    GraphBuilder g;
    g.node(83, "sub");
    // The middle definition has no id and is passed over without an error. Of the two named "sub"
    // the last one wins, so the key is 83:2 and node 1 appears nowhere.
    const auto r =
        convert(g.workflow(JsonArray{a.definition("sub"), parse(R"({"nodes": []})"), b.definition("sub")}));
    EXPECT_EQ(dumps(r.prompt),
              R"({"83:2": {"class_type": "VAEDecode", "inputs": {}, "_meta": {"title": "VAE Decode"}}})");
}

}  // namespace
}  // namespace velmora::convert
