/*
 * Checks how apply_values settles parameter values, draws seeds, cuts out switched-off units and
 * reports malformed records. A value comes from the person's values or else from the record
 * itself; it is converted, held to its limits, written to the record's targets and repeated in
 * resolved. Toggles take another path: the nodes of a unit that is off are removed, and their
 * readers are relinked through the passthrough map. Records that lack a required part end in
 * ApplyError with an exact message.
 */
#include <gtest/gtest.h>

#include "workflows/apply/fixtures.hpp"

namespace velmora::apply::testing {
namespace {

// ks and ks2 differ in seed and steps, and ks2 has no cfg, so a value that reaches just one of
// them shows in the result.
constexpr std::string_view GRAPH = R"({
  "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "a.safetensors"}},
  "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "old", "clip": ["ckpt", 1]}},
  "ks": {"class_type": "KSampler", "inputs": {"seed": 5, "steps": 20, "cfg": 7.0, "model": ["ckpt", 0], "positive": ["pos", 0]}},
  "ks2": {"class_type": "KSampler", "inputs": {"seed": 9, "steps": 30, "model": ["ckpt", 0], "positive": ["pos", 0]}}
})";

// limits is pasted in as raw JSON members and must not begin or end with a comma. The default
// maximum is 2^64 - 1, which does not fit a signed 64-bit integer.
JsonObject seed_schema(std::string_view limits = R"("min": 0, "max": 18446744073709551615)", int value = 5) {
    return obj(R"({"params": [{"key": "seed", "type": "seed", "value": )" + std::to_string(value) + ", " +
               std::string(limits) + R"(, "targets": [["ks", "seed"], ["ks2", "seed"]]}]})");
}

// A bit source that always yields `word`.
RandomBits fixed(std::uint64_t word) {
    return [word] { return word; };
}

TEST(ApplyParams, EveryTargetReceivesTheValue) {
    const JsonObject schema = obj(R"({"params": [
      {"key": "prompt", "type": "text", "value": "old", "targets": [["pos", "text"]]},
      {"key": "steps", "type": "int", "value": 20, "min": 1, "max": 150, "targets": [["ks", "steps"], ["ks2", "steps"], ["gone", "steps"]]},
      {"key": "cfg", "type": "float", "value": 7.0, "min": 0.0, "max": 30.0, "targets": [["ks", "cfg"], ["ks2", "cfg"]]},
      {"key": "w:ks.extra", "type": "text", "value": null, "targets": [["ks", "extra"]]}
    ]})");
    const JsonObject values = obj(R"({"prompt": "a fox\n in snow ", "cfg": "8.5", "unknown": 1})");
    const Applied out = apply_values(obj(GRAPH), schema, values);
    // steps was not given, so the record's own 20 replaces the 30 in ks2. A target input that does
    // not exist yet is created, as cfg is in ks2, while a target on a node that is not in the
    // graph is skipped. A null value is written as null and not left out.
    EXPECT_TRUE(same_json(out.graph, R"({
      "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "a.safetensors"}},
      "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "a fox, in snow", "clip": ["ckpt", 1]}},
      "ks": {"class_type": "KSampler", "inputs": {"seed": 5, "steps": 20, "cfg": 8.5, "model": ["ckpt", 0], "positive": ["pos", 0], "extra": null}},
      "ks2": {"class_type": "KSampler", "inputs": {"seed": 9, "steps": 20, "model": ["ckpt", 0], "positive": ["pos", 0], "cfg": 8.5}}
    })"));
    // image_latent and toggles are present even when empty. The value called unknown belongs to no
    // record and leaves no trace.
    EXPECT_TRUE(same_json(out.resolved, R"({"prompt": "a fox, in snow", "steps": 20, "cfg": 8.5,
      "w:ks.extra": null, "image_latent": {}, "toggles": {}})"));
}

TEST(ApplyParams, RepeatedKeyKeepsItsFirstPlace) {
    const JsonObject schema = obj(R"({"params": [
      {"key": "w", "type": "int", "value": 1, "targets": [["ks", "steps"]]},
      {"key": "steps", "type": "int", "value": 2, "targets": [["ks2", "steps"]]},
      {"key": "w", "type": "int", "value": 3, "targets": [["ks", "cfg"]]}
    ]})");
    const Applied out = apply_values(obj(GRAPH), schema, {});
    // The second w record overwrites the value 1 with 3, but the key keeps its place ahead of
    // steps.
    EXPECT_TRUE(same_json(out.resolved, R"({"w": 3, "steps": 2, "image_latent": {}, "toggles": {}})"));
}

struct SeedCase {
    std::string name;
    std::string values;  // the values object
    // The seed in the schema's record, which counts when values holds no seed.
    int record_value;
    std::string limits;
    std::uint64_t word;
    std::string expected;
};
void PrintTo(const SeedCase& c, std::ostream* os) {
    *os << c.name;
}

class ApplySeed : public ::testing::TestWithParam<SeedCase> {};

TEST_P(ApplySeed, BothTargetsGetOneSeed) {
    const SeedCase& c = GetParam();
    ApplyArgs args;
    args.random_bits = fixed(c.word);
    const Applied out = apply_values(obj(GRAPH), seed_schema(c.limits, c.record_value), obj(c.values), args);
    EXPECT_TRUE(same_json(out.resolved.at("seed"), c.expected));
    EXPECT_TRUE(same_json(out.graph.at("ks").at("inputs").at("seed"), c.expected));
    EXPECT_TRUE(same_json(out.graph.at("ks2").at("inputs").at("seed"), c.expected));
}

constexpr std::string_view WIDE = R"("min": 0, "max": 18446744073709551615)";

// A draw is the word plus one while that fits: 41 gives 42. The number -1, null and empty text ask
// for a draw, but the text "-1" is an ordinary number and is raised to the minimum 0. Narrow
// limits wrap the draw: 0 to 1000 leaves seeds 1 to 1000, and 1125899906842623 mod 1000 is 623,
// plus 1 gives 624. A minimum of 5000.5 rounds up to 5001. Limits of 0 to 0 hold no seed from 1
// up, so the result is 0.
INSTANTIATE_TEST_SUITE_P(
    Apply, ApplySeed,
    ::testing::Values(
        SeedCase{"minus_one_draws", R"({"seed": -1})", 5, std::string(WIDE), 41, "42"},
        SeedCase{"minus_one_float_draws", R"({"seed": -1.0})", 5, std::string(WIDE), 41, "42"},
        SeedCase{"null_draws", R"({"seed": null})", 5, std::string(WIDE), 41, "42"},
        SeedCase{"empty_text_draws", R"({"seed": ""})", 5, std::string(WIDE), 41, "42"},
        SeedCase{"largest_draw", R"({"seed": -1})", 5, std::string(WIDE), MAX_SEED - 1, "1125899906842624"},
        SeedCase{"given_seed_kept", R"({"seed": 77})", 5, std::string(WIDE), 41, "77"},
        SeedCase{"text_minus_one_is_a_number", R"({"seed": "-1"})", 5, std::string(WIDE), 41, "0"},
        SeedCase{"own_value_kept_and_limited", "{}", 5, R"("min": 0, "max": 3)", 41, "3"},
        SeedCase{"own_unset_value_draws", "{}", -1, std::string(WIDE), 41, "42"},
        // A drawn seed stays within the node's own limits.
        SeedCase{"draw_within_max", R"({"seed": -1})", 5, R"("min": 0, "max": 1000)", MAX_SEED - 1, "624"},
        SeedCase{"draw_within_min", R"({"seed": -1})", 5, R"("min": 5000.5, "max": 6000)", 0, "5001"},
        SeedCase{"no_seed_in_limits", R"({"seed": -1})", 5, R"("min": 0, "max": 0)", 7, "0"}),
    [](const auto& i) { return i.param.name; });

TEST(ApplyToggles, SwitchedOffUnitsAreBypassed) {
    const JsonObject graph = obj(R"({
      "img": {"class_type": "LoadImage", "inputs": {"image": "a.png"}},
      "up": {"class_type": "Upscale", "inputs": {"image": ["img", 0]}},
      "blur": {"class_type": "Blur", "inputs": {"image": ["up", 0]}},
      "save": {"class_type": "SaveImage", "inputs": {"images": ["blur", 0]}}
    })");
    // passthrough names the input that stands in for an output once its node is gone: output 0 of
    // up is replaced by whatever its image input reads. t:x names up a second time and has null as
    // its default.
    const JsonObject schema = obj(R"({
      "toggles": [{"key": "t:up", "label": "Upscale", "nodes": ["up"], "default": true, "via": "title"},
                  {"key": "t:blur", "label": "Blur", "nodes": ["blur", "gone"], "default": true, "via": "title"},
                  {"key": "t:x", "label": "X", "nodes": ["up"], "default": null, "via": "title"}],
      "passthrough": {"up": {"0": "image"}, "blur": {"0": "image"}}
    })");
    // All three values switch a unit off, unlike the enabled flag of a LoRA override, where 0
    // leaves the loader on.
    for (const std::string_view off : {"false", "0", "null"}) {
        ApplyArgs args;
        const JsonObject toggles =
            obj(R"({"t:up": )" + std::string(off) + R"(, "t:blur": false, "t:other": false})");
        args.toggles = &toggles;
        const Applied out = apply_values(graph, schema, {}, args);
        // Both neighbours are cut, so the relinking has to go through the two of them: save read
        // blur, blur read up, up read img. Stopping after one step would leave save linked to a
        // removed node.
        EXPECT_TRUE(same_json(out.graph, R"({
          "img": {"class_type": "LoadImage", "inputs": {"image": "a.png"}},
          "save": {"class_type": "SaveImage", "inputs": {"images": ["img", 0]}}
        })"))
            << off;
        // The state is recorded as it was given, so 0 stays 0. t:x shows its default, and t:other,
        // which the schema does not have, is dropped.
        EXPECT_TRUE(same_json(out.resolved.at("toggles"),
                              R"({"t:up": )" + std::string(off) + R"(, "t:blur": false, "t:x": null})"));
    }
    // A unit's default applies when the caller gives no state; a node two
    // units name is cut once.
    const Applied defaults = apply_values(graph, schema, {});
    // t:up is on, yet up is cut, because t:x names it too and a null default counts as off. One
    // unit that is off is enough to remove a node.
    EXPECT_TRUE(same_json(defaults.graph, R"({
      "img": {"class_type": "LoadImage", "inputs": {"image": "a.png"}},
      "blur": {"class_type": "Blur", "inputs": {"image": ["img", 0]}},
      "save": {"class_type": "SaveImage", "inputs": {"images": ["blur", 0]}}
    })"));
    EXPECT_TRUE(same_json(defaults.resolved.at("toggles"), R"({"t:up": true, "t:blur": true, "t:x": null})"));
}

struct MalformedCase {
    std::string name;
    std::string graph;
    std::string schema;
    std::string message;
};
void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

class ApplyMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(ApplyMalformed, FailsWithAClearError) {
    const MalformedCase& c = GetParam();
    try {
        apply_values(obj(c.graph), obj(c.schema), {});
        // Reached when nothing was thrown. An exception of another type is not caught here and
        // makes gtest fail the test.
        FAIL() << "no error";
    } catch (const ApplyError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

constexpr std::string_view ONE = R"({"e": {"class_type": "VAEEncode", "inputs": {"vae": ["v", 2]}}})";

// An absent field and a null one differ: a toggle without a default is an error, while the toggle
// test above accepts a null default. In the same way a target node that exists but has no inputs
// is an error, though one that is not in the graph is skipped. The name of a missing loader is
// required because an override brings the loader back just when it names another file.
INSTANTIATE_TEST_SUITE_P(
    Apply, ApplyMalformed,
    ::testing::Values(
        MalformedCase{"param_without_key", std::string(ONE), R"({"params": [{"targets": []}]})",
                      "A parameter record has no key"},
        MalformedCase{"param_without_targets", std::string(ONE), R"({"params": [{"key": "k"}]})",
                      "Parameter 'k' has no targets"},
        MalformedCase{"target_not_a_pair", std::string(ONE),
                      R"({"params": [{"key": "k", "targets": [["e"]]}]})",
                      "Parameter 'k' has a target that is not a [node, input] pair"},
        MalformedCase{"params_not_a_list", std::string(ONE), R"({"params": {"a": 1}})",
                      "The schema's params is not a list"},
        MalformedCase{"slot_without_node", std::string(ONE), R"({"images": [{"key": "image:1"}]})",
                      "Image slot 'image:1' has no node"},
        MalformedCase{"toggle_without_default", std::string(ONE),
                      R"({"toggles": [{"key": "t", "nodes": []}]})", "Toggle 't' has no default"},
        MalformedCase{"toggle_without_nodes", std::string(ONE),
                      R"({"toggles": [{"key": "t", "default": false}]})", "Toggle 't' has no nodes"},
        MalformedCase{"loader_without_node", std::string(ONE), R"({"loras": {"existing": [{"name": "a"}]}})",
                      "A LoRA loader record has no node"},
        MalformedCase{"missing_loader_without_name", std::string(ONE),
                      R"({"loras": {"existing": [{"node": "e", "missing": true}]}})",
                      "LoRA loader 'e' is missing but has no name"},
        MalformedCase{"target_node_without_inputs", R"({"e": {"class_type": "X"}})",
                      R"({"params": [{"key": "k", "value": 1, "targets": [["e", "x"]]}]})",
                      "Node 'e' has no inputs"}),
    [](const auto& i) { return i.param.name; });

TEST(ApplyMalformed, EncoderWithoutPixelsFailsTheRunOnly) {
    // The picture is only a size source, but its encoder reads no pixels: the
    // run fails and the caller's graph stays as it was.
    const JsonObject graph = obj(ONE);
    const JsonObject schema = obj(R"({"images": [{"key": "image:1", "node": "1", "latent": ["e"]}]})");
    const std::string before = dumps(graph);
    const JsonObject latent = obj(R"({"image:1": false})");
    ApplyArgs args;
    args.image_latent = &latent;
    // EXPECT_THROW checks the type alone, so the inner handler compares the message and throws the
    // error on. Without that rethrow the macro would see no exception and fail.
    EXPECT_THROW(
        try { apply_values(graph, schema, {}, args); } catch (const ApplyError& e) {
            EXPECT_STREQ(e.what(), "Node 'e' has no pixels input");
            throw;
        },
        ApplyError);
    EXPECT_EQ(dumps(graph), before);
}

}  // namespace
}  // namespace velmora::apply::testing
