// A real engine's catalogue carries integer bounds beyond 64 bits (Python's
// integers have no limit); it loads, and workflows convert and analyse
// against it.
#include "comfy/client/fixture.hpp"
#include "comfy/convert/convert.hpp"
#include "workflows/analyze/analyze.hpp"
#include "workflows/apply/apply.hpp"

namespace velmora::comfy::test {
namespace {

using BigBounds = EngineTest;

// An older editor's file: the sampler's control value saved as a boolean.
constexpr std::string_view WORKFLOW = R"({"nodes": [
    {"id": 1, "type": "SeedInteger", "mode": 0, "inputs": [], "outputs": [], "widgets_values": [7, "fixed", 3]},
    {"id": 2, "type": "ScaleFloat", "mode": 0, "inputs": [], "outputs": [], "widgets_values": [2.5, -1.0]},
    {"id": 3, "type": "KSampler", "mode": 0, "inputs": [], "outputs": [],
     "widgets_values": [851616030078638, true, 20, 8, "euler", "normal", 1]}], "links": []})";

// Follows the large bounds from the loaded catalogue into the conversion of a saved workflow,
// using the same catalogue object for both.
TEST_F(BigBounds, CatalogueLoadsAndWorkflowsConvertAgainstIt) {
    ComfyClient& c = online_client();
    const auto catalogue = run(c.object_info());
    ASSERT_TRUE(catalogue);
    const JsonObject& info = catalogue->as_object();
    // An input's entry is a list whose item 1 holds its options, hence the at(1) before the
    // bound's own key.
    const auto bound = [&](std::string_view cls, std::string_view input, std::string_view key) {
        return info.at(cls).at("input").at("required").at(input).at(1).at(key);
    };
    // This value fits neither a signed nor an unsigned 64-bit integer, so it is held as a double,
    // where it rounds to -2^64. The seed's upper bound just fits an unsigned integer and keeps its
    // exact value.
    EXPECT_EQ(bound("SeedInteger", "seed", "min"), Json(-18446744073709551615.0));
    EXPECT_EQ(bound("SeedInteger", "seed", "max"), Json(UINT64_MAX));
    EXPECT_EQ(bound("SeedInteger", "offset", "min"), Json(-9223372036854775808.0));
    // This is 2^64, one more than the largest unsigned 64-bit integer, and a power of two that a
    // double holds exactly.
    EXPECT_EQ(bound("ScaleFloat", "shift", "max"), Json(18446744073709551616.0));

    const auto converted = convert::ui_to_api(parse(WORKFLOW).as_object(), info);
    // The saved values are 7, "fixed" and 3. The control word after the seed belongs to no input
    // and is dropped, so 3 lands on "offset".
    EXPECT_EQ(dumps(converted.prompt.at("1").at("inputs")), R"({"seed": 7, "offset": 3})");
    EXPECT_EQ(dumps(converted.prompt.at("2").at("inputs")), R"({"value": 2.5, "shift": -1.0})");
    // Here the control value is the boolean true and has to be dropped as well. If it were kept,
    // "steps" would get true and the values after it would move one input along.
    EXPECT_EQ(dumps(converted.prompt.at("3").at("inputs")),
              R"({"seed": 851616030078638, "steps": 20, "cfg": 8, "sampler_name": "euler", )"
              R"("scheduler": "normal", "denoise": 1})");
}

// The seed comes from a node whose bounds lie beyond 64 bits: the schema
// carries them, and values are limited and drawn correctly against them.
constexpr std::string_view PROMPT = R"({
    "4": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sd_xl_base_1.0.safetensors"}},
    "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "a cat", "clip": ["4", 1]}},
    "7": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["4", 1]}},
    "5": {"class_type": "EmptyLatentImage", "inputs": {"width": 512, "height": 512, "batch_size": 1}},
    "10": {"class_type": "SeedInteger", "inputs": {"seed": 7, "offset": 0}},
    "3": {"class_type": "KSampler", "inputs": {"seed": ["10", 0], "steps": 20, "cfg": 8, "sampler_name": "euler",
          "scheduler": "normal", "denoise": 1, "model": ["4", 0], "positive": ["6", 0], "negative": ["7", 0],
          "latent_image": ["5", 0]}},
    "8": {"class_type": "VAEDecode", "inputs": {"samples": ["3", 0], "vae": ["4", 2]}},
    "9": {"class_type": "SaveImage", "inputs": {"images": ["8", 0], "filename_prefix": "x"}}})";

// Analyses a prompt whose sampler takes its seed over a link, then applies several seeds through
// the resulting schema.
TEST_F(BigBounds, SeedLimitsBeyond64BitsAnalyseAndApply) {
    ComfyClient& c = online_client();
    const JsonObject& info = run(c.object_info())->as_object();
    const JsonObject prompt = parse(PROMPT).as_object();
    const JsonObject schema = analyze::analyze(prompt, info);
    // Points into the schema, which must therefore outlive it. It stays null if no parameter has
    // this key, and the assertion below then prints the parameters that were found.
    const JsonObject* seed = nullptr;
    for (const Json& p : schema.at("params").as_array())
        if (p.at("key") == "seed") seed = &p.as_object();
    ASSERT_NE(seed, nullptr) << dumps(schema.at("params"));
    // The target is node 10, which holds the number. Node 3's own "seed" is a link and must not be
    // overwritten.
    EXPECT_EQ(dumps(seed->at("targets")), R"([["10", "seed"]])");
    EXPECT_EQ(seed->at("min"), Json(-18446744073709551615.0));

    // Applies a single seed and reads it back from node 10 of the resulting graph.
    const auto seed_of = [&](Json value) {
        const auto applied = apply::apply_values(prompt, schema, JsonObject{{"seed", std::move(value)}});
        return applied.graph.at("10").at("inputs").at("seed");
    };
    // Negative seeds lie within these bounds, so -5 is kept as it is, and the largest unsigned
    // value is kept because it equals the maximum.
    EXPECT_EQ(seed_of(-5), Json(-5));
    EXPECT_EQ(seed_of(UINT64_MAX), Json(UINT64_MAX));
    // -1 asks for a random seed even though it lies within the bounds. The draw must be a positive
    // signed 64-bit integer, and its type is asserted before as_int64() reads it.
    const Json drawn = seed_of(-1);
    ASSERT_TRUE(drawn.is_int64()) << drawn;
    EXPECT_GE(drawn.as_int64(), 1);
}

}  // namespace
}  // namespace velmora::comfy::test
