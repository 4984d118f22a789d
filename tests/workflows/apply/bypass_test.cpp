/*
 * Checks two ways of taking a node out of a workflow graph so that its consumers read what fed it.
 * _bypass_lora handles the model and clip outputs of LoRA loaders and returns their sources, while
 * _bypass_node follows a caller's map from output slot to input name and drops consumer inputs
 * that the map does not serve. Both edit the graph in place, so the tests compare the complete
 * dump after the calls. Slots that are no numbers must raise ApplyError.
 */
#include <gtest/gtest.h>

#include "workflows/apply/fixtures.hpp"
#include "workflows/apply/steps.hpp"

namespace velmora::apply::testing {
namespace {

using detail::_bypass_lora;
using detail::_bypass_node;

// Packs the model source and the clip source, in that order, into one JSON array, so a single
// comparison covers both. A source that does not exist shows up as null.
Json sources(const std::array<Json, 2>& m) {
    return JsonArray{m[0], m[1]};
}

TEST(BypassLora, ConsumersReadWhatFedTheLoader) {
    JsonObject p = obj(R"({
      "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "a.safetensors"}},
      "L": {"class_type": "LoraLoader", "inputs": {"model": ["ckpt", 0], "clip": ["ckpt", 1], "lora_name": "x", "strength_model": 1.0, "strength_clip": 1.0}},
      "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "a", "clip": ["L", 1]}},
      "neg": {"class_type": "CLIPTextEncode", "inputs": {"text": "b", "clip": ["L", "1"]}},
      "ks": {"class_type": "KSampler", "inputs": {"model": ["L", 0], "positive": ["pos", 0], "odd": ["L", 2], "num": [5, 0]}}
    })");
    // Slot 0 of the loader stands for its model input and slot 1 for its clip input. neg names the
    // slot as the text "1" and must be rewired just like pos.
    EXPECT_TRUE(same_json(sources(_bypass_lora(p, "L")), R"([["ckpt", 0], ["ckpt", 1]])"));
    // L is gone, yet odd still names it: slot 2 has no matching source, so that link stays as it
    // was. num starts with a number instead of a node id and is left alone.
    EXPECT_TRUE(same_json(p, R"({
      "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "a.safetensors"}},
      "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "a", "clip": ["ckpt", 1]}},
      "neg": {"class_type": "CLIPTextEncode", "inputs": {"text": "b", "clip": ["ckpt", 1]}},
      "ks": {"class_type": "KSampler", "inputs": {"model": ["ckpt", 0], "positive": ["pos", 0], "odd": ["L", 2], "num": [5, 0]}}
    })"));
}

TEST(BypassLora, ModelOnlyLoadersInARow) {
    JsonObject p = obj(R"({
      "unet": {"class_type": "UNETLoader", "inputs": {"unet_name": "u"}},
      "L1": {"class_type": "LoraLoaderModelOnly", "inputs": {"model": ["unet", 0], "lora_name": "a", "strength_model": 1}},
      "L2": {"class_type": "LoraLoaderModelOnly", "inputs": {"model": ["L1", 0], "lora_name": "b", "strength_model": 1}},
      "ks": {"class_type": "KSampler", "inputs": {"model": ["L2", 0], "clip_link": ["L2", 1]}}
    })");
    // Removing L1 first points the model input of L2 at unet, so the second call returns ["unet",
    // 0] and not a link to the removed L1. These loaders have no clip input, hence the null.
    EXPECT_TRUE(same_json(sources(_bypass_lora(p, "L1")), R"([["unet", 0], null])"));
    EXPECT_TRUE(same_json(sources(_bypass_lora(p, "L2")), R"([["unet", 0], null])"));
    // clip_link still reads slot 1 of L2, since there is no clip source to put in its place.
    EXPECT_TRUE(same_json(p, R"({
      "unet": {"class_type": "UNETLoader", "inputs": {"unet_name": "u"}},
      "ks": {"class_type": "KSampler", "inputs": {"model": ["unet", 0], "clip_link": ["L2", 1]}}
    })"));
}

TEST(BypassLora, RefusesMalformedGraphs) {
    JsonObject p = obj(R"({"L": {"class_type": "LoraLoader", "inputs": {}},
                           "x": {"class_type": "X", "inputs": {"a": ["L", "one"]}}})");
    // The call with the missing id runs on a copy, so p reaches the next check as parsed, whatever
    // the first call did before it threw.
    JsonObject copy = p;
    EXPECT_THROW(_bypass_lora(copy, "missing"), ApplyError);
    // x reads L at slot "one", which cannot be read as a number.
    EXPECT_THROW(_bypass_lora(p, "L"), ApplyError);
    // A loader without an inputs object gives no place to look for the sources.
    JsonObject bare = obj(R"({"L": {"class_type": "LoraLoader"}})");
    EXPECT_THROW(_bypass_lora(bare, "L"), ApplyError);
}

struct NodeCase {
    std::string name;
    // JSON map from an output slot of the removed node, written as text, to the name of the input
    // that takes its place.
    std::string through;
    std::string expected;
};
void PrintTo(const NodeCase& c, std::ostream* os) {
    *os << c.name;
}

class BypassNode : public ::testing::TestWithParam<NodeCase> {};

// "up" has outputs 0 and 1; "c" reads both, "d" reads slot 0 as text.
TEST_P(BypassNode, RewiresOrDropsConsumers) {
    JsonObject p = obj(R"({
      "src": {"class_type": "LoadImage", "inputs": {"image": "a.png"}},
      "up": {"class_type": "Upscale", "inputs": {"image": ["src", 0], "scale": 2}},
      "c": {"class_type": "Use", "inputs": {"first": ["up", 0], "keep": 1, "second": ["up", 1]}},
      "d": {"class_type": "Use", "inputs": {"first": ["up", "0"]}}
    })");
    _bypass_node(p, "up", obj(GetParam().through));
    EXPECT_TRUE(same_json(p, GetParam().expected));
}

// up disappears in all cases. With {"0": "image"}, links to slot 0 become ["src", 0] and second is
// dropped. With {"1": "scale"}, the input is the literal 2 and not a link, so second becomes 2 and
// both first inputs go. A name that up lacks serves nothing, just like an empty map. "0" and "00"
// both read as slot 0 and the later entry wins, so "image" replaces "nope".
INSTANTIATE_TEST_SUITE_P(Apply, BypassNode,
                         ::testing::Values(NodeCase{"slot0_served", R"({"0": "image"})", R"({
          "src": {"class_type": "LoadImage", "inputs": {"image": "a.png"}},
          "c": {"class_type": "Use", "inputs": {"first": ["src", 0], "keep": 1}},
          "d": {"class_type": "Use", "inputs": {"first": ["src", 0]}}})"},
                                           NodeCase{"literal_served", R"({"1": "scale"})", R"({
          "src": {"class_type": "LoadImage", "inputs": {"image": "a.png"}},
          "c": {"class_type": "Use", "inputs": {"keep": 1, "second": 2}},
          "d": {"class_type": "Use", "inputs": {}}})"},
                                           NodeCase{"empty_map", "{}", R"({
          "src": {"class_type": "LoadImage", "inputs": {"image": "a.png"}},
          "c": {"class_type": "Use", "inputs": {"keep": 1}},
          "d": {"class_type": "Use", "inputs": {}}})"},
                                           NodeCase{"unknown_input", R"({"0": "nope"})", R"({
          "src": {"class_type": "LoadImage", "inputs": {"image": "a.png"}},
          "c": {"class_type": "Use", "inputs": {"keep": 1}},
          "d": {"class_type": "Use", "inputs": {}}})"},
                                           NodeCase{"later_same_slot_wins", R"({"0": "nope", "00": "image"})",
                                                    R"({
          "src": {"class_type": "LoadImage", "inputs": {"image": "a.png"}},
          "c": {"class_type": "Use", "inputs": {"first": ["src", 0], "keep": 1}},
          "d": {"class_type": "Use", "inputs": {"first": ["src", 0]}}})"}),
                         [](const auto& i) { return i.param.name; });

// x keeps its link although the map serves slot 0, because an absent node has no input to take a
// source from. _bypass_lora throws in the same situation.
TEST(BypassNode, AbsentNodeChangesNothing) {
    JsonObject p = obj(R"({"a": {"class_type": "A", "inputs": {"x": ["gone", 0]}}})");
    const std::string before = dumps(p);
    _bypass_node(p, "gone", obj(R"({"0": "x"})"));
    EXPECT_EQ(dumps(p), before);
}

TEST(BypassNode, RefusesSlotsThatAreNoNumbers) {
    JsonObject p = obj(R"({"a": {"class_type": "A", "inputs": {"x": 1}}})");
    // Nothing reads a here, so it is the map's own key that must be refused.
    EXPECT_THROW(_bypass_node(p, "a", obj(R"({"first": "x"})")), ApplyError);
    // The map is empty this time and the bad slot sits in a consumer's link. It must be refused,
    // not dropped as an unserved slot.
    JsonObject q = obj(
        R"({"a": {"class_type": "A", "inputs": {}}, "b": {"class_type": "B", "inputs": {"y": ["a", "x"]}}})");
    EXPECT_THROW(_bypass_node(q, "a", {}), ApplyError);
}

}  // namespace
}  // namespace velmora::apply::testing
