/*
 * Checks what apply_values does with LoRA loaders: which ones stay in the graph, what strength
 * they carry and how extra ones are chained in. A test writes schema and graph as JSON text, run
 * applies them with the person's overrides and extras, and the assertions read the edited graph
 * and the resolved record. A loader that is off or whose file is missing is cut out, and its
 * readers are linked to what fed it. Extras hang from the schema's anchor, which is traced back
 * past loaders that were cut.
 */
#include <gtest/gtest.h>

#include "workflows/apply/fixtures.hpp"

namespace velmora::apply::testing {
namespace {

// Two loaders in a row in front of the sampler; the anchor is on the second.
constexpr std::string_view GRAPH = R"({
  "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "a.safetensors"}},
  "L1": {"class_type": "LoraLoader", "inputs": {"model": ["ckpt", 0], "clip": ["ckpt", 1], "lora_name": "one.safetensors", "strength_model": 0.8, "strength_clip": 0.5}},
  "L2": {"class_type": "LoraLoaderModelOnly", "inputs": {"model": ["L1", 0], "lora_name": "two.safetensors", "strength_model": 1}},
  "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "a", "clip": ["L1", 1]}},
  "ks": {"class_type": "KSampler", "inputs": {"model": ["L2", 0], "positive": ["pos", 0]}},
  "hires": {"class_type": "KSampler", "inputs": {"model": ["L2", 0], "samples": ["ks", 0]}}
})";

// l1, l2 and anchor are pasted in as raw JSON, so a caller passes text such as false, null or a
// whole link. Names and strengths repeat those in GRAPH, and L2 is never marked missing.
std::string loras_schema(std::string_view l1 = "true", std::string_view l2 = "true", bool missing1 = false,
                         std::string_view anchor = R"(["L2", 0])") {
    return std::string(R"({"loras": {"existing": [
      {"node": "L1", "name": "one.safetensors", "strength": 0.8, "has_clip": true, "enabled": )") +
           std::string(l1) + R"(, "missing": )" + (missing1 ? "true" : "false") + R"(},
      {"node": "L2", "name": "two.safetensors", "strength": 1, "has_clip": false, "enabled": )" +
           std::string(l2) +
           R"(, "missing": false}],
      "anchor": )" +
           std::string(anchor) + "}}";
}

Applied run(std::string_view schema, std::string_view overrides = "{}", std::string_view extras = "[]",
            std::string_view graph = GRAPH) {
    // args keeps pointers to ov and ex, so both must be named locals that live until apply_values
    // returns.
    const JsonObject ov = obj(overrides);
    const JsonArray ex = parse(extras).as_array();
    ApplyArgs args;
    args.lora_overrides = &ov;
    args.loras = &ex;
    return apply_values(obj(graph), obj(schema), {}, args);
}

TEST(ApplyLoras, LoadersThatStayGetOneFloatStrength) {
    const Applied out = run(loras_schema());
    // The schema holds one strength for L1, 0.8, and it goes to both inputs, so the 0.5 that GRAPH
    // has for strength_clip is replaced.
    EXPECT_TRUE(same_json(
        out.graph.at("L1").at("inputs"),
        R"({"model": ["ckpt", 0], "clip": ["ckpt", 1], "lora_name": "one.safetensors", "strength_model": 0.8, "strength_clip": 0.8})"));
    // The whole number 1 comes back as 1.0, and a loader without a clip gains no strength_clip.
    EXPECT_TRUE(same_json(out.graph.at("L2").at("inputs"),
                          R"({"model": ["L1", 0], "lora_name": "two.safetensors", "strength_model": 1.0})"));
    EXPECT_FALSE(out.resolved.contains("loras"));
}

struct OverrideCase {
    std::string name;
    std::string schema;
    std::string overrides;
    std::string l1;  // expected L1 node, or "null" when removed
};
// gtest finds this overload through the argument's namespace and prints the case name on a failure
// instead of the raw bytes.
void PrintTo(const OverrideCase& c, std::ostream* os) {
    *os << c.name;
}

class LoraOverride : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(LoraOverride, AppliesTheEdit) {
    const OverrideCase& c = GetParam();
    const Applied out = run(c.schema, c.overrides);
    // A removed node becomes a null Json, so one comparison also serves the cases that expect the
    // text null.
    const Json l1 = out.graph.contains("L1") ? out.graph.at("L1") : Json();
    EXPECT_TRUE(same_json(l1, c.l1));
    if (l1.is_null()) {
        // The consumers read what fed the removed loader.
        EXPECT_TRUE(same_json(out.graph.at("L2").at("inputs").at("model"), R"(["ckpt", 0])"));
        // Output 1 of the loader is its clip, so its readers get what the clip input read, just as
        // output 0 maps to model.
        EXPECT_TRUE(same_json(out.graph.at("pos").at("inputs").at("clip"), R"(["ckpt", 1])"));
    }
}

constexpr std::string_view L1_KEPT =
    R"({"class_type": "LoraLoader", "inputs": {"model": ["ckpt", 0], "clip": ["ckpt", 1], "lora_name": "one.safetensors", "strength_model": 0.8, "strength_clip": 0.8}})";

// An enabled override outranks the schema's flag, but it takes a real false to switch a loader
// off: 0 leaves it on. A missing file removes the loader although enabled is true, and repeating
// the same name does not bring it back. Another name does: with three.safetensors and the text
// "0.25", L1 stays and both strengths become the number 0.25. An override for a node that no
// loader record names is ignored.
INSTANTIATE_TEST_SUITE_P(
    Apply, LoraOverride,
    ::testing::Values(
        OverrideCase{"switched_off_by_workflow", loras_schema("false"), "{}", "null"},
        OverrideCase{"switched_on_by_person", loras_schema("false"), R"({"L1": {"enabled": true}})",
                     std::string(L1_KEPT)},
        OverrideCase{"switched_off_by_person", loras_schema(), R"({"L1": {"enabled": false}})", "null"},
        OverrideCase{"zero_is_not_off", loras_schema(), R"({"L1": {"enabled": 0}})", std::string(L1_KEPT)},
        OverrideCase{"missing_file", loras_schema("true", "true", true), "{}", "null"},
        OverrideCase{"missing_file_same_name", loras_schema("true", "true", true),
                     R"({"L1": {"name": "one.safetensors"}})", "null"},
        OverrideCase{
            "missing_file_other_name", loras_schema("true", "true", true),
            R"({"L1": {"name": "three.safetensors", "strength": "0.25"}})",
            R"({"class_type": "LoraLoader", "inputs": {"model": ["ckpt", 0], "clip": ["ckpt", 1], "lora_name": "three.safetensors", "strength_model": 0.25, "strength_clip": 0.25}})"},
        OverrideCase{
            "strength_only", loras_schema(), R"({"L1": {"strength": 2}})",
            R"({"class_type": "LoraLoader", "inputs": {"model": ["ckpt", 0], "clip": ["ckpt", 1], "lora_name": "one.safetensors", "strength_model": 2.0, "strength_clip": 2.0}})"},
        OverrideCase{"unknown_node_ignored", loras_schema(), R"({"gone": {"enabled": false}})",
                     std::string(L1_KEPT)}),
    [](const auto& i) { return i.param.name; });

TEST(ApplyLoras, ExtraLorasChainedFromTheAnchor) {
    const Applied out = run(loras_schema(), "{}",
                            R"([{"name": "a.safetensors"}, {"name": "b.safetensors", "strength": 0.5},
                                {"name": "", "strength": 3}, {"name": "c.safetensors", "enabled": false}])");
    // The empty name and the switched-off entry are skipped and use up no number. The first new
    // loader reads L2, the second reads the first, and both samplers move from L2 to the last one.
    // The first loader's own link to L2 must not move with them, or the chain would feed itself.
    // Ids count from 0, titles from 1.
    EXPECT_TRUE(same_json(out.graph, R"({
      "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "a.safetensors"}},
      "L1": {"class_type": "LoraLoader", "inputs": {"model": ["ckpt", 0], "clip": ["ckpt", 1], "lora_name": "one.safetensors", "strength_model": 0.8, "strength_clip": 0.8}},
      "L2": {"class_type": "LoraLoaderModelOnly", "inputs": {"model": ["L1", 0], "lora_name": "two.safetensors", "strength_model": 1.0}},
      "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "a", "clip": ["L1", 1]}},
      "ks": {"class_type": "KSampler", "inputs": {"model": ["velmora_lora_1", 0], "positive": ["pos", 0]}},
      "hires": {"class_type": "KSampler", "inputs": {"model": ["velmora_lora_1", 0], "samples": ["ks", 0]}},
      "velmora_lora_0": {"class_type": "LoraLoaderModelOnly", "inputs": {"model": ["L2", 0], "lora_name": "a.safetensors", "strength_model": 1.0}, "_meta": {"title": "Velmora LoRA 1"}},
      "velmora_lora_1": {"class_type": "LoraLoaderModelOnly", "inputs": {"model": ["velmora_lora_0", 0], "lora_name": "b.safetensors", "strength_model": 0.5}, "_meta": {"title": "Velmora LoRA 2"}}
    })"));
    // a.safetensors came without a strength and is recorded with the default 1.0 that its node
    // carries.
    EXPECT_TRUE(same_json(
        out.resolved.at("loras"),
        R"([{"name": "a.safetensors", "strength": 1.0}, {"name": "b.safetensors", "strength": 0.5}])"));
}

// The anchor names L2, but L2 and L1 are both cut. Going back along the model links gives L2, L1,
// ckpt, so the new loader reads output 0 of ckpt; left on L2, it would point at a node that is
// gone.
TEST(ApplyLoras, AnchorWalksPastRemovedLoaders) {
    const Applied out =
        run(loras_schema("false", "false"), "{}", R"([{"name": "a.safetensors", "strength": "0.7"}])");
    EXPECT_TRUE(same_json(out.graph, R"({
      "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "a.safetensors"}},
      "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "a", "clip": ["ckpt", 1]}},
      "ks": {"class_type": "KSampler", "inputs": {"model": ["velmora_lora_0", 0], "positive": ["pos", 0]}},
      "hires": {"class_type": "KSampler", "inputs": {"model": ["velmora_lora_0", 0], "samples": ["ks", 0]}},
      "velmora_lora_0": {"class_type": "LoraLoaderModelOnly", "inputs": {"model": ["ckpt", 0], "lora_name": "a.safetensors", "strength_model": 0.7}, "_meta": {"title": "Velmora LoRA 1"}}
    })"));
}

// Without an anchor there is no place for a chain: the extra is dropped without an error, and
// resolved does not list it.
TEST(ApplyLoras, NoAnchorNoChain) {
    const Applied out =
        run(loras_schema("true", "true", false, "null"), "{}", R"([{"name": "a.safetensors"}])");
    EXPECT_FALSE(out.graph.contains("velmora_lora_0"));
    EXPECT_FALSE(out.resolved.contains("loras"));
}

// L1 and L2 read each other and both are off, so the way back from the anchor never meets a node
// that stays. The walk has to notice the circle and give up, or the run would hang.
TEST(ApplyLoras, LoadersFeedingEachOtherInACircleEndTheWalk) {
    constexpr std::string_view circle = R"({
      "L1": {"class_type": "LoraLoaderModelOnly", "inputs": {"model": ["L2", 0], "lora_name": "a", "strength_model": 1.0}},
      "L2": {"class_type": "LoraLoaderModelOnly", "inputs": {"model": ["L1", 0], "lora_name": "b", "strength_model": 1.0}},
      "ks": {"class_type": "KSampler", "inputs": {"model": ["L2", 0]}}
    })";
    const Applied out = run(loras_schema("false", "false"), "{}", R"([{"name": "x.safetensors"}])", circle);
    EXPECT_FALSE(out.graph.contains("velmora_lora_0"));
    EXPECT_FALSE(out.resolved.contains("loras"));
}

// The new loader needs an id that is not in the graph yet: 0 is taken, so it becomes
// velmora_lora_1. Using 0 again would overwrite the old loader and lose old.safetensors from the
// chain.
TEST(ApplyLoras, ChainingAgainKeepsTheEarlierRunsLoaders) {
    // A graph saved from an earlier run: its chain already holds velmora_lora_0,
    // and analysis anchors on it.
    constexpr std::string_view saved = R"({
      "unet": {"class_type": "UNETLoader", "inputs": {"unet_name": "u.safetensors", "weight_dtype": "default"}},
      "velmora_lora_0": {"class_type": "LoraLoaderModelOnly", "inputs": {"model": ["unet", 0], "lora_name": "old.safetensors", "strength_model": 1.0}, "_meta": {"title": "Velmora LoRA 1"}},
      "ks": {"class_type": "KSampler", "inputs": {"model": ["velmora_lora_0", 0]}}
    })";
    const std::string schema =
        R"({"loras": {"existing": [{"node": "velmora_lora_0", "name": "old.safetensors", "strength": 1.0, "has_clip": false, "enabled": true, "missing": false}], "anchor": ["velmora_lora_0", 0]}})";
    const Applied out = run(schema, "{}", R"([{"name": "new.safetensors"}])", saved);
    EXPECT_TRUE(same_json(out.graph, R"({
      "unet": {"class_type": "UNETLoader", "inputs": {"unet_name": "u.safetensors", "weight_dtype": "default"}},
      "velmora_lora_0": {"class_type": "LoraLoaderModelOnly", "inputs": {"model": ["unet", 0], "lora_name": "old.safetensors", "strength_model": 1.0}, "_meta": {"title": "Velmora LoRA 1"}},
      "ks": {"class_type": "KSampler", "inputs": {"model": ["velmora_lora_1", 0]}},
      "velmora_lora_1": {"class_type": "LoraLoaderModelOnly", "inputs": {"model": ["velmora_lora_0", 0], "lora_name": "new.safetensors", "strength_model": 1.0}, "_meta": {"title": "Velmora LoRA 2"}}
    })"));
}

// Here the strength is a link and not a number, so the loader is left as it is. Even strength_clip
// keeps its 0.9, where a plain number would have been written to both inputs.
TEST(ApplyLoras, StrengthArrivingByLinkStaysWired) {
    constexpr std::string_view linked = R"({
      "s": {"class_type": "PrimitiveFloat", "inputs": {"value": 0.3}},
      "L1": {"class_type": "LoraLoader", "inputs": {"model": ["c", 0], "clip": ["c", 1], "lora_name": "a", "strength_model": ["s", 0], "strength_clip": 0.9}}
    })";
    const std::string schema =
        R"({"loras": {"existing": [{"node": "L1", "name": "a", "strength": ["s", 0], "has_clip": true, "enabled": true, "missing": false}], "anchor": null}})";
    const Applied out = run(schema, "{}", "[]", linked);
    EXPECT_TRUE(same_json(out.graph, linked));
}

struct BadStrength {
    std::string name;
    std::string overrides;
    std::string extras;
};
void PrintTo(const BadStrength& c, std::ostream* os) {
    *os << c.name;
}

class LoraStrengthRefused : public ::testing::TestWithParam<BadStrength> {};

TEST_P(LoraStrengthRefused, FailsTheRun) {
    EXPECT_THROW(run(loras_schema(), GetParam().overrides, GetParam().extras), ApplyError);
}

// Leaving strength out of an extra is fine, but an override with an explicit null is refused. Text
// passes when it holds an ordinary number, such as "0.7" above; "strong" does not, and neither
// does "nan", although many number parsers accept it.
INSTANTIATE_TEST_SUITE_P(
    Apply, LoraStrengthRefused,
    ::testing::Values(BadStrength{"override_text", R"({"L1": {"strength": "strong"}})", "[]"},
                      BadStrength{"override_null", R"({"L1": {"strength": null}})", "[]"},
                      BadStrength{"extra_list", "{}", R"([{"name": "a", "strength": [1]}])"},
                      BadStrength{"extra_nan", "{}", R"([{"name": "a", "strength": "nan"}])"}),
    [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace velmora::apply::testing
