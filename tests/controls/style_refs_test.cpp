/*
 * Checks how style reference units are wired into a krea2-turbo graph by apply_controls. The
 * style_graph helper builds the graph, applies the units and returns the result, and the tests
 * then read node inputs by id. They follow the conditioning chain up to the sampler, the start and
 * end windows that split the run between plain text and style, and the cases where nothing is
 * added.
 */
#include "controls/apply.hpp"
#include "test_presets.hpp"

#include <gtest/gtest.h>

namespace velmora::controls {
namespace {

using test::graph;
using test::input;
using test::node;
using test::preset;

// Differs from the krea2_style_reference.safetensors named in the warning by subfolder, case and
// separators, so the file has to be found by a looser match and used under its installed name.
const catalog::InstalledMap STYLE_LORA = {{"loras", {"Styles\\Krea-2 Style Reference LoRA.safetensors"}}};

// Gives unit i the picture "s<i>.png" under the key "<i>", so no unit lacks an image. With types
// set to nullopt the tests expect no missing node warning.
JsonObject style_graph(std::string_view controls, const catalog::InstalledMap& inst,
                       const std::optional<catalog::NodeTypes>& types, std::vector<std::string>* warnings = nullptr) {
    JsonObject p = graph("krea2-turbo");
    const JsonArray units = parse(controls).as_array();
    JsonObject images;
    for (std::size_t i = 0; i < units.size(); ++i) images[std::to_string(i)] = "s" + std::to_string(i) + ".png";
    auto w = apply_controls(p, preset("krea2-turbo"), units, images, inst, types);
    if (warnings) *warnings = std::move(w);
    return p;
}

// Joins both ends into one string, such as "0.06..0.62", so that a failure shows the whole window.
std::string window(const JsonObject& p, std::string_view id) {
    return dumps(input(p, id, "start")) + ".." + dumps(input(p, id, "end"));
}

TEST(StyleRefs, OneAtDefaultStrength) {
    const JsonObject p = style_graph(R"([{"type": "style_ref"}])", STYLE_LORA, std::nullopt);
    EXPECT_EQ(input(p, "cn_style_lora", "lora_name"), "Styles\\Krea-2 Style Reference LoRA.safetensors");
    EXPECT_EQ(input(p, "cn_style_lora", "strength_model").as_double(), 0.7);
    // The three windows meet without a gap: text to 0.06, style to 0.62, text again to 1.0.
    EXPECT_EQ(window(p, "cn_style_rng_0"), "0.06..0.62");
    EXPECT_EQ(window(p, "cn_style_txt_pre"), "0.0..0.06");
    EXPECT_EQ(window(p, "cn_style_txt_rng"), "0.62..1.0");
    EXPECT_EQ(dumps(input(p, "cn_style_comb_pre", "conditioning_2")), R"(["cn_style_rng_0", 0])");
    EXPECT_EQ(dumps(input(p, "cn_style_comb", "conditioning_1")), R"(["cn_style_comb_pre", 0])");
    EXPECT_EQ(dumps(input(p, "ksampler", "positive")), R"(["cn_style_comb", 0])");
    EXPECT_EQ(dumps(input(p, "cn_style_txt_rng", "conditioning")), R"(["pos", 0])");
    EXPECT_EQ(dumps(input(p, "ksampler", "model")), R"(["cn_style_lora", 0])");
    EXPECT_EQ(node(p, "cn_style_img_0").at("_meta").at("title"), "Style Ref 1");
    // A negative that is zeroed from the positive must keep reading the plain text, not the
    // combined style conditioning.
    if (node(p, "neg").at("class_type") == "ConditioningZeroOut") {
        EXPECT_EQ(dumps(input(p, "neg", "conditioning")), R"(["pos", 0])");
    }
}

TEST(StyleRefs, OneAtFullStrengthAndTwoTogether) {
    const JsonObject one = style_graph(R"([{"type": "style_ref", "strength": 1.0}])", STYLE_LORA, std::nullopt);
    // At strength 1.0 the style window opens at 0.0, which leaves no room for a text part before
    // it.
    EXPECT_FALSE(one.contains("cn_style_txt_pre"));
    EXPECT_EQ(window(one, "cn_style_rng_0"), "0.0..0.8");
    EXPECT_EQ(dumps(input(one, "cn_style_comb", "conditioning_1")), R"(["cn_style_rng_0", 0])");

    // The third unit is dropped, as its image node is absent. The text window starts at 0.8, where
    // a single full strength reference ends.
    const JsonObject two = style_graph(
        R"([{"type": "style_ref", "strength": 0.7}, {"type": "style_ref", "strength": 1.0},
            {"type": "style_ref", "strength": 0.5}])",
        STYLE_LORA, catalog::NodeTypes{"TextEncodeQwenImageEdit"});
    EXPECT_EQ(input(two, "cn_style_lora", "strength_model").as_double(), 1.0);
    EXPECT_FALSE(two.contains("cn_style_txt_pre"));
    EXPECT_FALSE(two.contains("cn_style_img_2"));
    EXPECT_EQ(dumps(input(two, "cn_style_comb", "conditioning_1")), R"(["cn_style_vis_comb", 0])");
    EXPECT_EQ(window(two, "cn_style_txt_rng"), "0.8..1.0");
}

TEST(StyleRefs, Refusals) {
    std::vector<std::string> w;
    // The node list is empty too, yet only the missing file is reported.
    JsonObject p = style_graph(R"([{"type": "style_ref"}])", {}, catalog::NodeTypes{}, &w);
    EXPECT_EQ(w, (std::vector<std::string>{"Style Reference: файл krea2_style_reference.safetensors не скачан"}));
    EXPECT_FALSE(p.contains("cn_style_lora"));
    p = style_graph(R"([{"type": "style_ref"}])", STYLE_LORA, catalog::NodeTypes{"UNETLoader"}, &w);
    EXPECT_EQ(w, (std::vector<std::string>{"Style Reference: отсутствует узел TextEncodeQwenImageEdit"}));
    // A strength this close to zero skips the unit silently, with no warning and no LoRA node.
    p = style_graph(R"([{"type": "style_ref", "strength": 0.001}])", STYLE_LORA, std::nullopt, &w);
    EXPECT_TRUE(w.empty());
    EXPECT_FALSE(p.contains("cn_style_lora"));
}

}  // namespace
}  // namespace velmora::controls
