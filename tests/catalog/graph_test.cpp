/*
 * Builds graphs from presets and compares them with stored JSON or with single node fields. The
 * table-driven cases run from a preset id through build_graph and pretty to a golden text,
 * compared as one string, so key order and indentation count as much as values. The rule tests
 * pass odd file names or hand-built Preset values instead, so that one field at a time decides the
 * outcome. The last test walks the whole preset table for the node ids that the graphs have in
 * common.
 */
#include "catalog/graph.hpp"

#include "catalog/presets.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

namespace velmora::catalog {
namespace {

// The id must be in the table, because the result of find is dereferenced without a check.
const Preset& preset(std::string_view id) {
    return *PRESET_BY_ID().find(id)->second;
}

std::string golden(const std::string& name) {
    return testing::golden_text("tests/catalog/graphs", name + ".json");
}

// The golden files have to be written with these same options. A different indent, or escaping
// non-ASCII text, would change the string though the graph stayed equal.
std::string pretty(const JsonObject& g) {
    DumpOptions opts;
    opts.indent = 2;
    opts.ensure_ascii = false;
    return dumps(g, opts);
}

// The name serves both as the golden file's stem and as the test's suffix, so it must be unique
// and use only letters, digits and underscores.
struct GoldenCase {
    const char* name;
    const char* preset;
    const char* main;
    const char* te;
    const char* vae;
};

class PresetGraph : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(PresetGraph, MatchesGolden) {
    const GoldenCase& c = GetParam();
    EXPECT_EQ(pretty(build_graph(preset(c.preset), c.main, c.te, c.vae)), golden(c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PresetGraph,
    ::testing::Values(
        GoldenCase{"krea2_turbo_gguf", "krea2-turbo", "krea2_turbo-Q4_K_M.gguf", "qwen3vl_4b_fp8_scaled.safetensors", ""},
        GoldenCase{"qwen21_turbo_sigmas", "qwen21-turbo", "qwen_image_2.1_turbo_bf16.safetensors", "", ""},
        GoldenCase{"moss_patch", "moss-image", "moss_image_sft_bf16.safetensors", "qwen3.5_9b_w4a8.gguf",
                   "my_vae.safetensors"},
        GoldenCase{"illustrious_clip_skip", "illustrious", "Illustrious-XL-v2.0.safetensors", "ignored.safetensors",
                   "ignored.safetensors"},
        GoldenCase{"sd15", "sd15", "v1-5-pruned-emaonly.safetensors", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The choice is made per file and ignores case: both names end in .GGUF here, one behind a
// backslash folder, one with an extra dot. No VAE is passed, so its name falls back to the
// preset's.
TEST(PresetGraphRules, LoaderChoiceFollowsFileNames) {
    const JsonObject g = build_graph(preset("flux2-klein-4b"), "dir\\FLUX-2-KLEIN-4B.GGUF", "qwen_3_4b.Q8.GGUF");
    EXPECT_EQ(g.at("unet").at("class_type"), "UnetLoaderGGUF");
    EXPECT_EQ(dumps(g.at("clip").at("inputs")), R"({"clip_name": "qwen_3_4b.Q8.GGUF", "type": "flux2"})");
    EXPECT_EQ(g.at("clip").at("class_type"), "CLIPLoaderGGUF");
    EXPECT_EQ(g.at("vae").at("inputs").at("vae_name"), "flux2-vae.safetensors");
}

// With no encoder or VAE to fall back on, build_graph still succeeds and writes empty strings.
TEST(PresetGraphRules, PresetWithoutEncodersGivesEmptyNames) {
    const Preset bare{.id = "b", .name = "B", .family = "flux2", .description = "", .variants = {}, .loader = "unet"};
    const JsonObject g = build_graph(bare, "m.safetensors");
    EXPECT_EQ(g.at("clip").at("inputs").at("clip_name"), "");
    EXPECT_EQ(g.at("vae").at("inputs").at("vae_name"), "");
    EXPECT_EQ(g.at("neg").at("class_type"), "CLIPTextEncode");  // the empty negative text is a prompt
}

// Each patch takes its model from the node before it: unet feeds patch0, patch0 feeds patch1, and
// the sampler reads patch1. A single enc node replaces pos and neg, and an absent negative still
// reaches it as an empty string.
TEST(PresetGraphRules, PatchesChainInOrder) {
    const Preset two{.id = "t",
                     .name = "T",
                     .family = "zimage",
                     .description = "",
                     .variants = {},
                     .loader = "unet",
                     .negative = std::nullopt,
                     .patches = {Patch{"A", JsonObject{{"x", 1}}}, Patch{"B", JsonObject{}}},
                     .encoder_node = "TextEncodeQwenImage21"};
    const JsonObject g = build_graph(two, "m.safetensors");
    EXPECT_EQ(dumps(g.at("patch0").at("inputs")), R"({"model": ["unet", 0], "x": 1})");
    EXPECT_EQ(dumps(g.at("patch1").at("inputs")), R"({"model": ["patch0", 0]})");
    EXPECT_EQ(dumps(g.at("ksampler").at("inputs").at("model")), R"(["patch1", 0])");
    EXPECT_EQ(g.at("enc").at("inputs").at("negative_prompt"), "");
    EXPECT_FALSE(g.contains("pos") || g.contains("neg"));
    // The preset's own inputs map is copied, never changed.
    EXPECT_EQ(two.patches[0].inputs.size(), 1u);
}

// The chain writes its own link into a patch's model input, so a patch that already sets that key
// would collide with it.
TEST(PresetGraphRules, PatchNamingModelIsRefused) {
    const Preset bad{.id = "x",
                     .name = "X",
                     .family = "zimage",
                     .description = "",
                     .variants = {},
                     .loader = "unet",
                     .patches = {Patch{"A", JsonObject{{"model", 1}}}}};
    EXPECT_THROW(build_graph(bad, "m.safetensors"), std::invalid_argument);
}

// The preset's first variant supplies the main file name, so a preset with an empty variant list
// would break this loop.
TEST(PresetGraphRules, EveryPresetHasTheFixedIds) {
    for (const Preset& p : PRESETS()) {
        const JsonObject g = build_graph(p, p.variants.front().main.name);
        for (const char* id : {"canvas", "encode", "ksampler", "decode", "save"}) EXPECT_TRUE(g.contains(id)) << p.id;
        EXPECT_EQ(g.contains("ckpt"), p.loader == "checkpoint") << p.id;
    }
}

}  // namespace
}  // namespace velmora::catalog
