/*
 * Checks that apply_controls wires control units into a generation graph, a JSON object of nodes
 * keyed by id. A test takes a preset's graph and passes units, pictures keyed by unit index, the
 * installed files and, optionally, the known node types; it then looks at the added
 * cn<index>_<part> nodes, at what the ksampler now reads and at the returned warnings. Units
 * chain, each one reading the output of the one before it. Missing files and nodes are reported as
 * warnings, while a value that is no number throws.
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

JsonArray units(std::string_view text) {
    return parse(text).as_array();
}

// The key is the unit's position in the list, as text. An index left out means that this unit has
// no picture: {0, 2} leaves unit 1 without one.
JsonObject pictures(std::initializer_list<int> indices) {
    JsonObject out;
    for (int i : indices) out[std::to_string(i)] = "velmora/pic" + std::to_string(i) + ".png";
    return out;
}

// Collects the ids from first to the end in insertion order. New nodes are appended to the graph,
// so this shows exactly what was added and in which order; the result is empty if first is not
// there.
std::vector<std::string> ids_after(const JsonObject& p, std::string_view first) {
    std::vector<std::string> out;
    bool on = false;
    for (const auto& e : p) {
        on = on || e.key() == first;
        if (on) out.emplace_back(e.key());
    }
    return out;
}

// Holds just the canny and depth files, so a pose unit runs into the missing file.
const catalog::InstalledMap SD15_FILES = {
    {"controlnet", {"control_v11p_sd15_canny_fp16.safetensors", "control_v11f1p_sd15_depth_fp16.safetensors"}}};

TEST(ApplyControls, NoKitOrNoUnits) {
    JsonObject p = graph("sd15");
    const std::string before = dumps(p);
    EXPECT_TRUE(apply_controls(p, preset("sd15"), JsonArray{}, {}, SD15_FILES, std::nullopt).empty());
    // Comparing the dumped text also catches a changed order of nodes or inputs, not just changed
    // values.
    EXPECT_EQ(dumps(p), before);
}

TEST(ApplyControls, Sd15Canny) {
    JsonObject p = graph("sd15");
    const auto w = apply_controls(p, preset("sd15"), units(R"([{"type": "canny"}])"), pictures({0}), SD15_FILES,
                                  catalog::NodeTypes{"ControlNetLoader", "ControlNetApplyAdvanced", "Canny"});
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(ids_after(p, "cn0_img"), (std::vector<std::string>{"cn0_img", "cn0_pre", "cn0_load", "cn0_apply"}));
    EXPECT_EQ(dumps(node(p, "cn0_img")),
              R"({"class_type": "LoadImage", "inputs": {"image": "velmora/pic0.png"}, "_meta": {"title": "Control 1"}})");
    EXPECT_EQ(dumps(node(p, "cn0_pre")),
              R"({"class_type": "Canny", "inputs": {"image": ["cn0_img", 0], "low_threshold": 0.15, )"
              R"("high_threshold": 0.35}, "_meta": {"title": "Control 1 \u00b7 Canny"}})");
    EXPECT_EQ(dumps(node(p, "cn0_load")),
              R"({"class_type": "ControlNetLoader", "inputs": {"control_net_name": )"
              R"("control_v11p_sd15_canny_fp16.safetensors"}, "_meta": {"title": "ControlNet"}})");
    // The apply node takes over the links to pos and neg that fed the sampler. Strength 1.0 and
    // the range from 0.0 to 1.0 are what a unit gets when it names none.
    EXPECT_EQ(dumps(node(p, "cn0_apply")),
              R"({"class_type": "ControlNetApplyAdvanced", "inputs": {"positive": ["pos", 0], "negative": ["neg", 0], )"
              R"("control_net": ["cn0_load", 0], "image": ["cn0_pre", 0], "strength": 1.0, "start_percent": 0.0, )"
              R"("end_percent": 1.0, "vae": ["ckpt", 2]}, "_meta": {"title": "ControlNet 1"}})");
    // Output 0 carries the positive side and output 1 the negative; the sampler must read both
    // from the apply node, or the control has no effect.
    EXPECT_EQ(dumps(input(p, "ksampler", "positive")), R"(["cn0_apply", 0])");
    EXPECT_EQ(dumps(input(p, "ksampler", "negative")), R"(["cn0_apply", 1])");
}

TEST(ApplyControls, ChainsSkipsAndNumbers) {
    JsonObject p = graph("sd15");
    // With nullopt the node types are unknown and nothing is reported missing, so the preprocessor
    // of the depth unit causes no warning here.
    const auto w = apply_controls(
        p, preset("sd15"),
        units(R"([{"type": "canny", "preprocess": false}, {"enabled": false}, {"type": "depth", "strength": "0.5"},
                  {"type": "tile"}, {"type": "color"}])"),
        pictures({0, 1, 2, 4}), SD15_FILES, std::nullopt);
    // Five units, one warning: the disabled unit 1 and unit 3 without a picture are passed over in
    // silence, and only the unsupported color type is reported.
    EXPECT_EQ(w, (std::vector<std::string>{"Color: этот тип не поддерживается для " + preset("sd15").name}));
    EXPECT_FALSE(p.contains("cn0_pre"));
    EXPECT_FALSE(p.contains("cn1_img"));
    EXPECT_FALSE(p.contains("cn3_img"));  // no picture
    // Ids count from 0 and titles from 1, both by position in the list. The skipped unit 1 keeps
    // its number, so the third unit is cn2 and "Control 3".
    EXPECT_EQ(node(p, "cn2_img").at("_meta").at("title"), "Control 3");
    // The second active unit reads the first one's output, and the sampler reads the last of the
    // chain. The strength, given as the text "0.5", arrives as a number.
    EXPECT_EQ(dumps(input(p, "cn2_apply", "positive")), R"(["cn0_apply", 0])");
    EXPECT_EQ(input(p, "cn2_apply", "strength").as_double(), 0.5);
    EXPECT_EQ(dumps(input(p, "ksampler", "positive")), R"(["cn2_apply", 0])");
}

TEST(ApplyControls, MissingFileAndPreprocessor) {
    JsonObject p = graph("sd15");
    const auto w = apply_controls(p, preset("sd15"), units(R"([{"type": "pose"}, {"type": "depth"}])"),
                                  pictures({0, 1}), SD15_FILES,
                                  catalog::NodeTypes{"ControlNetLoader", "ControlNetApplyAdvanced"});
    // The two gaps weigh differently: without its model file the pose unit is reported and
    // dropped, while the depth unit goes on without its preprocessor.
    EXPECT_EQ(w, (std::vector<std::string>{
                     "OpenPose: файл ControlNet не скачан (control_v11p_sd15_openpose_fp16.safetensors)",
                     "Depth: препроцессор DepthAnythingV2Preprocessor не установлен, картинка подана без препроцессора"}));
    // The link leads straight to the loaded picture, where it would otherwise lead to cn1_pre.
    EXPECT_EQ(dumps(input(p, "cn1_apply", "image")), R"(["cn1_img", 0])");
}

// An empty set of node types means that none exist, which is not the same as nullopt. The kit is
// checked before the units, so the warning appears even when the only unit is disabled.
TEST(ApplyControls, KitNodesMissing) {
    for (const char* units_text : {R"([{"type": "canny"}])", R"([{"enabled": false}])"}) {
        JsonObject p = graph("sd15");
        const auto w =
            apply_controls(p, preset("sd15"), units(units_text), pictures({0}), SD15_FILES, catalog::NodeTypes{});
        EXPECT_EQ(w, (std::vector<std::string>{"ControlNet (" + preset("sd15").name +
                                               "): отсутствуют компоненты (ControlNetLoader, ControlNetApplyAdvanced)"}));
        EXPECT_FALSE(p.contains("cn0_img"));
    }
}

TEST(ApplyControls, SdxlUnion) {
    JsonObject p = graph("sdxl");
    const catalog::InstalledMap inst = {{"controlnet", {"controlnet-union-sdxl-promax.safetensors"}}};
    const auto w = apply_controls(p, preset("sdxl"), units(R"([{"type": "pose", "preprocess": false}])"),
                                  pictures({0}), inst, std::nullopt);
    EXPECT_TRUE(w.empty());
    // The union file serves several control types, so a node between the loader and the apply node
    // selects one; the unit's "pose" is called "openpose" there.
    EXPECT_EQ(dumps(node(p, "cn0_type")),
              R"({"class_type": "SetUnionControlNetType", "inputs": {"control_net": ["cn0_load", 0], "type": "openpose"}})");
    EXPECT_EQ(dumps(input(p, "cn0_apply", "control_net")), R"(["cn0_type", 0])");
    // The default strength depends on the preset: 0.7 here against 1.0 for sd15.
    EXPECT_EQ(input(p, "cn0_apply", "strength").as_double(), 0.7);
}

TEST(ApplyControls, ZimagePatch) {
    JsonObject p = graph("z-image-turbo");
    // The file lies in a subfolder. It is still found by its name, and the loader gets the path
    // with the folder.
    const catalog::InstalledMap inst = {{"model_patches", {"z/Z-Image-Turbo-Fun-Controlnet-Union.safetensors"}}};
    apply_controls(p, preset("z-image-turbo"), units(R"([{"type": "depth", "preprocess": false}])"), pictures({0}),
                   inst, std::nullopt);
    EXPECT_EQ(dumps(node(p, "cn0_load")),
              R"({"class_type": "ModelPatchLoader", "inputs": {"name": "z/Z-Image-Turbo-Fun-Controlnet-Union.safetensors"}, )"
              R"("_meta": {"title": "Fun ControlNet"}})");
    // This control works on the model, not on the prompt: it goes between patch0 and the sampler,
    // so the existing patch stays in effect.
    EXPECT_EQ(dumps(input(p, "cn0_apply", "model")), R"(["patch0", 0])");
    EXPECT_EQ(dumps(input(p, "ksampler", "model")), R"(["cn0_apply", 0])");
}

TEST(ApplyControls, MossTwoUnitsShareOneLora) {
    JsonObject p = graph("moss-image");
    const catalog::InstalledMap inst = {{"loras", {"moss_image_color_depth_control.safetensors"}}};
    const auto w = apply_controls(p, preset("moss-image"),
                                  units(R"([{"type": "depth", "preprocess": false}, {"type": "color"}])"),
                                  pictures({0, 1}), inst, std::nullopt);
    EXPECT_TRUE(w.empty());
    // The first unit adds the LoRA and the second reuses it; adding it again would apply its
    // weights twice.
    EXPECT_TRUE(p.contains("cn0_lora"));
    EXPECT_FALSE(p.contains("cn1_lora"));
    EXPECT_EQ(dumps(input(p, "cn0_apply", "depth_map")), R"(["cn0_img", 0])");
    // The color unit does not turn preprocessing off, yet its map comes straight from the picture.
    EXPECT_EQ(dumps(input(p, "cn1_apply", "color_map")), R"(["cn1_img", 0])");
    EXPECT_EQ(dumps(input(p, "cn1_apply", "positive")), R"(["cn0_apply", 0])");
    EXPECT_EQ(dumps(input(p, "ksampler", "model")), R"(["cn0_lora", 0])");
}

TEST(ApplyControls, Flux2FourReferences) {
    JsonObject p = graph("flux2-klein-4b");
    const auto w = apply_controls(
        p, preset("flux2-klein-4b"),
        units(R"([{"type": "reference"}, {"type": "reference"}, {"type": "reference"}, {"type": "reference"}])"),
        pictures({0, 1, 2, 3}), {}, std::nullopt);
    // The limit is three references: cn0 to cn2 form the chain that the sampler reads, and the
    // fourth gets a loaded picture but no cn3_ref node.
    EXPECT_EQ(w, (std::vector<std::string>{"FLUX Klein: максимум 3 референса за раз"}));
    EXPECT_EQ(dumps(input(p, "cn1_ref", "conditioning")), R"(["cn0_ref", 0])");
    EXPECT_EQ(dumps(input(p, "ksampler", "positive")), R"(["cn2_ref", 0])");
    EXPECT_TRUE(p.contains("cn3_img"));
    EXPECT_FALSE(p.contains("cn3_ref"));
    // When the negative is a zeroed copy of the prompt, it must go on reading pos itself and not
    // the chain of references.
    if (node(p, "neg").at("class_type") == "ConditioningZeroOut") {
        EXPECT_EQ(dumps(input(p, "neg", "conditioning")), R"(["pos", 0])");
    }
}

TEST(ApplyControls, Krea2OneDepthUnit) {
    JsonObject p = graph("krea2-turbo");
    const catalog::InstalledMap inst = {{"loras", {"krea2_depth_control_lora.safetensors"}}};
    const auto w = apply_controls(p, preset("krea2-turbo"),
                                  units(R"([{"type": "depth", "preprocess": false, "end": 0.6}, {"type": "depth"}])"),
                                  pictures({0, 1}), inst, std::nullopt);
    EXPECT_EQ(w.back(), "Krea 2: только один depth-контроль за раз");
    // The unit's "end" of 0.6 turns up as end_percent. The control sits on the model link and also
    // needs the vae and the encoded latent of the graph.
    EXPECT_EQ(dumps(node(p, "cn0_krea")),
              R"({"class_type": "VelmoraKrea2Control", "inputs": {"model": ["unet", 0], "vae": ["vae", 0], )"
              R"("control_image": ["cn0_img", 0], "latent": ["encode", 0], "lora_name": )"
              R"("krea2_depth_control_lora.safetensors", "strength": 1.0, "end_percent": 0.6, "channel_mode": )"
              R"("grayscale", "normalize": "per_image_minmax", "invert": false}, "_meta": {"title": )"
              R"("Velmora Krea2 Control"}})");
    EXPECT_FALSE(p.contains("cn1_krea"));
}

TEST(ApplyControls, NonNumericValuesAreTyped) {
    JsonObject p = graph("sd15");
    try {
        apply_controls(p, preset("sd15"), units(R"([{"type": "canny", "start": "soon"}])"), pictures({0}), SD15_FILES,
                       std::nullopt);
        FAIL() << "no error";
    } catch (const ControlValueError& e) {
        // Text that reads as a number is accepted elsewhere, but "soon" is not. The message counts
        // units from 1 and names the bad field.
        EXPECT_STREQ(e.what(), "Контроль 1: «start» должно быть числом");
    }
}

TEST(EditRefs, QwenSlotsAfterEditMode) {
    JsonObject p = graph("qwen21");
    // The first slot is taken by the canvas, so references start at the second: cn0 goes to
    // image_2, cn1 to image_3 and cn2 to image_4. The key with the dot is one flat input name, not
    // a path into nested objects.
    p["enc"].as_object()["inputs"].as_object()["images.image_1"] = parse(R"(["canvas", 0])");
    const auto w = apply_controls(p, preset("qwen21"),
                                  units(R"([{"type": "reference"}, {"type": "reference"}, {"type": "reference"},
                                            {"type": "reference"}])"),
                                  pictures({0, 1, 2, 3}), {}, std::nullopt);
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(dumps(input(p, "enc", "images.image_2")), R"(["cn0_img", 0])");
    EXPECT_EQ(dumps(input(p, "enc", "images.image_4")), R"(["cn2_img", 0])");
    // The title follows the slot, not the unit, so the first unit is "Reference 2".
    EXPECT_EQ(node(p, "cn0_img").at("_meta").at("title"), "Reference 2");
    // With no slot left the fourth reference is dropped without a warning, and its picture is not
    // loaded either.
    EXPECT_FALSE(p.contains("cn3_img"));
    EXPECT_EQ(dumps(input(p, "enc", "vae")), R"(["vae", 0])");
}

TEST(EditRefs, MossFreshGraph) {
    JsonObject p = graph("moss-image");
    p["pos"].as_object()["inputs"].as_object()["text"] = "a cat";
    const catalog::InstalledMap inst = {{"loras", {"edit/MOSS_Image_Edit_Lora_Rank_64_bf16.safetensors"}}};
    const auto w =
        apply_controls(p, preset("moss-image"), units(R"([{"type": "reference"}])"), pictures({0}), inst, std::nullopt);
    EXPECT_TRUE(w.empty());
    // The plain prompt node is replaced under the same id, so links to pos stay valid, and its
    // text moves to "prompt". The last raw string needs the J delimiter because (Edit)" would
    // otherwise end it early.
    EXPECT_EQ(dumps(node(p, "pos")),
              R"({"class_type": "TextEncodeMOSSImageEdit", "inputs": {"clip": ["clip", 0], "prompt": "a cat", )"
              R"("vae": ["vae", 0], "edit_format": "Moss-Image-Edit", "image_strength": 1.0, "images.image_0": )"
              R"J(["cn0_img", 0]}, "_meta": {"title": "Prompt (Edit)"}})J");
    // The negative prompt gets the picture too, so both sides are encoded with the same reference.
    EXPECT_EQ(dumps(input(p, "neg", "images.image_0")), R"(["cn0_img", 0])");
    EXPECT_EQ(input(p, "ksampler", "cfg").as_double(), 4.0);
    EXPECT_EQ(dumps(input(p, "ksampler", "model")), R"(["cn_moss_edit_lora", 0])");
    // The name is matched without regard to folder or letter case, and the node gets the path
    // exactly as installed.
    EXPECT_EQ(input(p, "cn_moss_edit_lora", "lora_name"), "edit/MOSS_Image_Edit_Lora_Rank_64_bf16.safetensors");
    EXPECT_EQ(input(p, "patch0", "end_percent").as_double(), 1.0);
}

TEST(EditRefs, MossLoraMissingStillWires) {
    JsonObject p = graph("moss-image");
    const auto w =
        apply_controls(p, preset("moss-image"), units(R"([{"type": "reference"}])"), pictures({0}), {}, std::nullopt);
    // A missing LoRA is only reported: the sampler keeps reading patch0 directly, and the
    // reference is wired into the prompt all the same.
    EXPECT_EQ(w, (std::vector<std::string>{
                     "MOSS-Image: Edit LoRA (moss_image_edit_lora_rank_64_bf16.safetensors) не скачана"}));
    EXPECT_EQ(dumps(input(p, "ksampler", "model")), R"(["patch0", 0])");
    EXPECT_EQ(dumps(input(p, "pos", "images.image_0")), R"(["cn0_img", 0])");
}

}  // namespace
}  // namespace velmora::controls
