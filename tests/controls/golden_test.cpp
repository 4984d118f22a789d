// Whole graphs after the control steps, with their warnings, against the
// texts kept in tests/controls/graphs: one row per insertion method, the
// edit-encoder and style references, and a graph with no engine catalogue
// beside one with an empty catalogue.
#include "controls/apply.hpp"
#include "support/test_env.hpp"
#include "test_presets.hpp"

#include <gtest/gtest.h>

namespace velmora::controls {
namespace {

// One graph to build and compare. The name is both the golden file's stem and the test's suffix,
// so it has to be unique and may hold only letters, digits and underscores.
struct GoldenCase {
    std::string name;
    std::string preset;
    std::string units;
    catalog::InstalledMap installed;
    // No value means that the engine's catalogue is unknown, while an empty set means that it is
    // known and offers nothing. The last two rows differ only in this.
    std::optional<catalog::NodeTypes> node_types;
    bool edit_mode = false;  // the Qwen encoder already holds the canvas as its first picture
};

class ControlGraph : public ::testing::TestWithParam<GoldenCase> {};

// Builds the preset's graph, lets apply_controls change it in place, and only then dumps it
// together with the warnings that the call returned.
TEST_P(ControlGraph, MatchesGolden) {
    const GoldenCase& c = GetParam();
    JsonObject p = test::graph(c.preset);
    // Has to be set before apply_controls runs, so that the references meet an encoder whose first
    // picture input is already taken.
    if (c.edit_mode) p["enc"].as_object()["inputs"].as_object()["images.image_1"] = parse(R"(["canvas", 0])");
    const JsonArray units = parse(c.units).as_array();
    JsonObject images;
    // Pictures are keyed by the unit's position written as text: unit 0 finds "velmora/pic0.png"
    // under "0", unit 1 finds "velmora/pic1.png" under "1".
    for (std::size_t i = 0; i < units.size(); ++i) images[std::to_string(i)] = "velmora/pic" + std::to_string(i) + ".png";
    JsonArray warnings;
    for (const std::string& w : apply_controls(p, test::preset(c.preset), units, images, c.installed, c.node_types))
        warnings.emplace_back(w);
    DumpOptions opts;
    opts.indent = 2;
    opts.ensure_ascii = false;
    // The whole text is compared, so a different member order or number form fails just as a wrong
    // link does.
    EXPECT_EQ(dumps(JsonObject{{"graph", p}, {"warnings", warnings}}, opts), testing::golden_text("tests/controls/graphs", c.name + ".json"));
}

const catalog::NodeTypes SD15_NODES{"ControlNetLoader", "ControlNetApplyAdvanced", "Canny"};
const catalog::InstalledMap SD15_CANNY = {{"controlnet", {"control_v11p_sd15_canny_fp16.safetensors"}}};
// The name carries a subfolder with a backslash, as a Windows engine would list it, so the style
// rows also depend on matching a file inside a folder.
const catalog::InstalledMap STYLE_LORA = {{"loras", {"Styles\\Krea-2 Style Reference LoRA.safetensors"}}};

// A new row needs a golden text of the same name. Rows that leave out the last field run without
// edit mode; only qwen_references_after_edit_mode turns it on, with four references competing for
// the encoder's remaining inputs.
INSTANTIATE_TEST_SUITE_P(
    Methods, ControlGraph,
    ::testing::Values(
        GoldenCase{"sd15_canny", "sd15", R"([{"type": "canny", "strength": 0.8, "start": 0.1, "end": 0.9}])",
                   SD15_CANNY, SD15_NODES},
        GoldenCase{"sdxl_pose", "sdxl", R"([{"type": "pose"}])",
                   {{"controlnet", {"controlnet-union-sdxl-promax.safetensors"}}}, std::nullopt},
        GoldenCase{"zimage_depth", "z-image-turbo", R"([{"type": "depth", "preprocess": false}])",
                   {{"model_patches", {"Z-Image-Turbo-Fun-Controlnet-Union.safetensors"}}}, std::nullopt},
        GoldenCase{"moss_two_units", "moss-image", R"([{"type": "depth", "preprocess": false}, {"type": "color"}])",
                   {{"loras", {"moss_image_color_depth_control.safetensors"}}}, std::nullopt},
        GoldenCase{"flux2_four_references", "flux2-klein-4b",
                   R"([{"type": "reference"}, {"type": "reference"}, {"type": "reference"}, {"type": "reference"}])", {},
                   std::nullopt},
        GoldenCase{"krea2_two_depth_units", "krea2-turbo",
                   R"([{"type": "depth", "preprocess": false, "end": 0.6}, {"type": "depth"}])",
                   {{"loras", {"krea2_depth_control_lora.safetensors"}}}, std::nullopt},
        GoldenCase{"qwen_references_fresh", "qwen21", R"([{"type": "reference"}, {"type": "reference"}])", {},
                   std::nullopt},
        GoldenCase{"qwen_references_after_edit_mode", "qwen21",
                   R"([{"type": "reference"}, {"type": "reference"}, {"type": "reference"}, {"type": "reference"}])",
                   {}, std::nullopt, true},
        GoldenCase{"moss_reference_fresh", "moss-image", R"([{"type": "reference"}])",
                   {{"loras", {"MOSS_Image_Edit_Lora_Rank_64_bf16.safetensors"}}}, std::nullopt},
        GoldenCase{"style_reference_0_7", "krea2-turbo", R"([{"type": "style_ref"}])", STYLE_LORA, std::nullopt},
        GoldenCase{"style_reference_1_0", "krea2-turbo", R"([{"type": "style_ref", "strength": 1.0}])", STYLE_LORA,
                   std::nullopt},
        GoldenCase{"style_references_two", "krea2-turbo",
                   R"([{"type": "style_ref"}, {"type": "style_ref", "strength": 1.0}])", STYLE_LORA, std::nullopt},
        GoldenCase{"sd15_node_types_none", "sd15", R"([{"type": "canny"}])", SD15_CANNY, std::nullopt},
        GoldenCase{"sd15_node_types_empty", "sd15", R"([{"type": "canny"}])", SD15_CANNY, catalog::NodeTypes{}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::controls
