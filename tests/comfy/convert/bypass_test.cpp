// Bypass wiring: which input serves each output of a switched-off node.
#include "comfy/convert/builders.hpp"
#include "comfy/convert/converter.hpp"

#include <gtest/gtest.h>

namespace velmora::convert {
namespace {

using testing::convert;
using testing::GraphBuilder;

// The expected map goes from output index to the name of the input that serves it. It is compared
// as text, and outputs that nothing serves are left out.
struct WiringCase {
    std::string_view name;
    std::string_view node;  // inputs and outputs of a UI node
    std::string_view map;
};

class Wiring : public ::testing::TestWithParam<WiringCase> {};

TEST_P(Wiring, MapsOutputsToServingInputs) {
    const Json node = parse(GetParam().node);
    EXPECT_EQ(dumps(detail::Converter::_through(node.as_object())), GetParam().map);
}

// An output takes the first linked input of its own type, and failing that the input at its own
// index, whatever its type, if that is linked. In star_matches_only_star, output 0 takes "b",
// output 1 takes "a", and output 2 finds neither a LATENT input nor an input 2, so it is missing.
// A link counts unless it is null, so id 0 is a real link. An input that stands for a widget is
// named after the widget, "seed" rather than "seed_in".
INSTANTIATE_TEST_SUITE_P(
    Bypass, Wiring,
    ::testing::Values(
        WiringCase{
            "same_type_linked_only",
            R"({"inputs": [{"name": "image", "type": "IMAGE", "link": 1}, {"name": "mask", "type": "MASK", "link": null}],
                       "outputs": [{"type": "IMAGE"}, {"type": "MASK"}]})",
            R"({"0": "image"})"},
        WiringCase{
            "first_of_same_type",
            R"({"inputs": [{"name": "a", "type": "IMAGE", "link": 1}, {"name": "b", "type": "IMAGE", "link": 2}],
                       "outputs": [{"type": "IMAGE"}]})",
            R"({"0": "a"})"},
        WiringCase{
            "star_matches_only_star",
            R"({"inputs": [{"name": "a", "type": "IMAGE", "link": 1}, {"name": "b", "type": "*", "link": 2}],
                       "outputs": [{"type": "*"}, {"type": "IMAGE"}, {"type": "LATENT"}]})",
            R"({"0": "b", "1": "a"})"},
        WiringCase{"star_input_only_by_index",
                   R"({"inputs": [{"name": "any", "type": "*", "link": 1}],
                       "outputs": [{"type": "IMAGE"}, {"type": "IMAGE"}]})",
                   R"({"0": "any"})"},
        WiringCase{
            "index_fallback_any_type",
            R"({"inputs": [{"name": "model", "type": "MODEL", "link": 4}], "outputs": [{"type": "LATENT"}]})",
            R"({"0": "model"})"},
        WiringCase{"widget_name",
                   R"({"inputs": [{"name": "seed_in", "type": "INT", "widget": {"name": "seed"}, "link": 3}],
                       "outputs": [{"type": "INT"}]})",
                   R"({"0": "seed"})"},
        WiringCase{
            "link_zero_counts",
            R"({"inputs": [{"name": "a", "type": "IMAGE", "link": 0}], "outputs": [{"type": "IMAGE"}]})",
            R"({"0": "a"})"},
        WiringCase{"untyped_output_takes_untyped_input",
                   R"({"inputs": [{"name": "a", "type": "IMAGE", "link": 1}, {"name": "b", "link": 2}],
                       "outputs": [{"links": []}]})",
                   R"({"0": "b"})"},
        WiringCase{"no_inputs", R"({"outputs": [{"type": "IMAGE"}]})", "{}"},
        WiringCase{"no_outputs", R"({"inputs": [{"name": "a", "type": "IMAGE", "link": 1}]})", "{}"}),
    [](const auto& i) { return std::string(i.param.name); });

// SwitchableNodeStaysWithItsWiring spells this id out as "100", so the two must change together.
constexpr std::int64_t CONSUMER = 100;

// Gives what ended up on the consumer's image1 as JSON text, or "absent" if the input was dropped.
// The consumer itself must be in the prompt, or at() throws.
std::string consumer_input(const JsonObject& workflow) {
    const auto r = convert(workflow);
    const Json* v = r.prompt.at(std::to_string(CONSUMER)).at("inputs").as_object().if_contains("image1");
    return v ? dumps(*v) : "absent";
}

// Bypassed node 10 with two IMAGE inputs fed by 1 and 2 and one IMAGE
// output feeding the consumer.
GraphBuilder bypassed(std::string_view type, int first_source_mode) {
    // Nodes and their slots have to be added before link() is called, since it looks up both ends
    // and writes the link id into them.
    GraphBuilder g;
    g.node(1, "VAEDecode", nullptr, first_source_mode).out(1, "IMAGE");
    g.node(2, "VAEDecode").out(2, "IMAGE");
    // The type decides how the bypass is treated: "Missing" is not in the catalogue, "ImageBlend"
    // is.
    g.node(10, type, nullptr, MODE_BYPASS).in(10, "a", "IMAGE").in(10, "b", "IMAGE").out(10, "IMAGE");
    g.link(1, 0, 10, 0);
    g.link(2, 0, 10, 1);
    g.node(CONSUMER, "ImageBlend").in(CONSUMER, "image1", "IMAGE");
    g.link(10, 0, CONSUMER, 0);
    return g;
}

TEST(Passthrough, NextCandidateWhenTheFirstLeadsNowhere) {
    EXPECT_EQ(consumer_input(bypassed("Missing", 0).workflow()), R"(["1", 0])");
    // With node 1 muted, input "a" has no source left, so the output falls through to "b" and node
    // 2.
    EXPECT_EQ(consumer_input(bypassed("Missing", MODE_MUTED).workflow()), R"(["2", 0])");
}

// "Missing" is not in the catalogue and SaveImage is an output node there. Neither can be switched
// on later, so node 10 leaves the prompt and is not recorded as off by default.
TEST(Passthrough, NodesThatCannotBeSwitchedAreBypassedForGood) {
    for (const char* type : {"Missing", "SaveImage"}) {
        const auto r = convert(bypassed(type, 0).workflow());
        EXPECT_FALSE(r.prompt.contains("10")) << type;
        EXPECT_EQ(dumps(r.record.at("off_default")), "[]") << type;
    }
    // An output without links makes a node not switchable.
    GraphBuilder g;
    g.node(10, "ImageBlend", nullptr, MODE_BYPASS).out(10, "IMAGE");
    EXPECT_FALSE(convert(g.workflow()).prompt.contains("10"));
}

// A known class with a linked output stays in the prompt, and the consumer keeps its link to it.
// The record says that the node starts switched off and that input "a" serves output 0 while it is
// off.
TEST(Passthrough, SwitchableNodeStaysWithItsWiring) {
    const auto r = convert(bypassed("ImageBlend", 0).workflow());
    EXPECT_EQ(dumps(r.prompt.at("100").at("inputs").at("image1")), R"(["10", 0])");
    EXPECT_EQ(dumps(r.record.at("off_default")), R"(["10"])");
    EXPECT_EQ(dumps(r.record.at("passthrough")), R"({"10": {"0": "a"}})");
}

TEST(Passthrough, SlotBeyondOutputsTakesUntypedInputsElseItsIndex) {
    GraphBuilder g;
    g.node(1, "VAEDecode").out(1, "IMAGE");
    g.node(2, "VAEDecode").out(2, "IMAGE");
    g.node(10, "Missing", nullptr, MODE_BYPASS).in(10, "a", "IMAGE").in(10, "b", "IMAGE").out(10, "IMAGE");
    g.link(1, 0, 10, 0);
    g.link(2, 0, 10, 1);
    g.node(CONSUMER, "ImageBlend").in(CONSUMER, "image1", "IMAGE");
    JsonObject w = g.workflow();
    // The link is written by hand because link() would fail on a slot the node does not have. Id
    // 50 stays clear of the builder's own ids 1 and 2.
    w["links"].as_array().push_back(JsonArray{50, 10, 1, CONSUMER, 0, "IMAGE"});  // output 1 does not exist
    // Index 3 is the consumer, the fourth node added. Its slot must name the link as well, as
    // link() would have done.
    w["nodes"].as_array()[3].as_object()["inputs"].as_array()[0].as_object()["link"] = 50;
    // Slot 1 has no output and so no type, and no input is untyped. The index decides: input 1 is
    // "b", which leads to node 2.
    EXPECT_EQ(consumer_input(w), R"(["2", 0])");
}

}  // namespace
}  // namespace velmora::convert
