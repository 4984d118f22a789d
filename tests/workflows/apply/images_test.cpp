/*
 * Runs apply_values on graphs with image slots and checks both results: the edited graph and the
 * resolved record of what was applied. A schema names the loader node of a slot and the encoders
 * it feeds, and the choices say which file to load, whether the picture serves as the latent or
 * just gives its size, and whether its mask is used. The tests follow these choices through the
 * graph: a filled loader, an encoder replaced by an empty latent, links that skip resize nodes,
 * and mask nodes put between encoder and consumers.
 */
#include <gtest/gtest.h>

#include "workflows/apply/fixtures.hpp"

namespace velmora::apply::testing {
namespace {

// The picture passes through a resize node before it is encoded, so the loader and the encoder's
// direct source differ. This lets the tests see which of the two is read for the size.
constexpr std::string_view IMG2IMG = R"({
  "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "a.safetensors"}},
  "img": {"class_type": "LoadImage", "inputs": {"image": "photo.png"}},
  "scale": {"class_type": "ImageScale", "inputs": {"image": ["img", 0], "width": 512, "height": 512}},
  "encode": {"class_type": "VAEEncode", "inputs": {"pixels": ["scale", 0], "vae": ["ckpt", 2]}},
  "ks": {"class_type": "KSampler", "inputs": {"seed": 1, "denoise": 0.6, "model": ["ckpt", 0], "latent_image": ["encode", 0]}},
  "dec": {"class_type": "VAEDecode", "inputs": {"samples": ["ks", 0], "vae": ["ckpt", 2]}}
})";

// latent lists the encoders fed by this loader. They are the nodes that get replaced or masked.
constexpr std::string_view SLOT =
    R"({"key": "image:img", "node": "img", "label": "Load", "mask": false, "latent": ["encode"]})";

// extra is pasted in after the images array and before the closing brace, so a non-empty text has
// to begin with a comma. The denoise param writes to ks, with a default of 0.6 that a size-only
// picture must override.
JsonObject schema(std::string_view extra = "") {
    return obj(
        R"({"params": [{"key": "denoise", "type": "float", "value": 0.6, "min": 0.0, "max": 1.0, "targets": [["ks", "denoise"]]}],
                   "images": [)" +
        std::string(SLOT) + "]" + std::string(extra) + "}");
}

// Owns the three choice maps, keyed by slot. args hands out pointers to them, so the object has to
// outlive the apply_values call that uses the result.
struct Choices {
    JsonObject images, latent, mask;
    ApplyArgs args(bool exact = true) const {
        ApplyArgs a;
        a.images = &images;
        a.image_latent = &latent;
        a.image_mask = &mask;
        a.exact_size = exact;
        return a;
    }
};

TEST(ApplyImages, UploadedFileFillsTheSlot) {
    // image:gone matches no slot in the schema and has to be ignored without an error.
    Choices c{obj(R"({"image:img": "upload-1.png", "image:gone": "x.png"})"), {}, {}};
    Applied out = apply_values(obj(IMG2IMG), schema(), {}, c.args(false));
    EXPECT_TRUE(same_json(out.graph.at("img"),
                          R"({"class_type": "LoadImage", "inputs": {"image": "upload-1.png"}})"));
    // Without a choice the picture serves as the latent, which is recorded as true, and denoise
    // keeps its default.
    EXPECT_TRUE(
        same_json(out.resolved, R"({"denoise": 0.6, "image_latent": {"image:img": true}, "toggles": {}})"));

    // An empty file name means no upload, so the graph keeps photo.png and comes back unchanged.
    c.images = obj(R"({"image:img": ""})");
    out = apply_values(obj(IMG2IMG), schema(), {}, c.args(false));
    EXPECT_TRUE(same_json(out.graph, IMG2IMG));
}

TEST(ApplyImages, PictureOnlyForItsSize) {
    // The mask is requested too, but a picture used just for its size has no encoded latent to
    // mask. No mask node may appear.
    const Choices c{{}, obj(R"({"image:img": false})"), obj(R"({"image:img": true})")};
    const Applied out = apply_values(obj(IMG2IMG), schema(), {}, c.args());
    // The empty latent takes over the id encode, so ks needs no new link. Its width and height
    // come from an added size node that reads img directly, because exact size looks past the
    // resize to 512. With no picture to start from, denoise goes from 0.6 to 1.0. The resize node
    // stays although its output is no longer read.
    EXPECT_TRUE(same_json(out.graph, R"({
      "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "a.safetensors"}},
      "img": {"class_type": "LoadImage", "inputs": {"image": "photo.png"}},
      "scale": {"class_type": "ImageScale", "inputs": {"image": ["img", 0], "width": 512, "height": 512}},
      "encode": {"class_type": "EmptyLatentImage", "inputs": {"width": ["encode_velmora_size", 0], "height": ["encode_velmora_size", 1], "batch_size": 1}, "_meta": {"title": "Velmora empty latent"}},
      "ks": {"class_type": "KSampler", "inputs": {"seed": 1, "denoise": 1.0, "model": ["ckpt", 0], "latent_image": ["encode", 0]}},
      "dec": {"class_type": "VAEDecode", "inputs": {"samples": ["ks", 0], "vae": ["ckpt", 2]}},
      "encode_velmora_size": {"class_type": "GetImageSize", "inputs": {"image": ["img", 0]}, "_meta": {"title": "Velmora image size"}}
    })"));
    // The record shows the denoise that was really used, 1.0, and notes exact_size because a
    // resize node was skipped.
    EXPECT_TRUE(same_json(
        out.resolved,
        R"({"denoise": 1.0, "image_latent": {"image:img": false}, "exact_size": true, "toggles": {}})"));
}

TEST(ApplyImages, PresetEmptyLatentClassWithoutExactSize) {
    // The number 0 counts as false but is recorded as given, so the record below holds 0.
    const Choices c{{}, obj(R"({"image:img": 0})"), {}};
    // The schema can name another class for the empty latent, which then replaces the default
    // EmptyLatentImage.
    const Applied out =
        apply_values(obj(IMG2IMG), schema(R"(, "empty_latent": "EmptySD3LatentImage")"), {}, c.args(false));
    EXPECT_TRUE(same_json(
        out.graph.at("encode"),
        R"({"class_type": "EmptySD3LatentImage", "inputs": {"width": ["encode_velmora_size", 0], "height": ["encode_velmora_size", 1], "batch_size": 1}, "_meta": {"title": "Velmora empty latent"}})"));
    // Without exact size, the size node reads what the encoder read, here the output of the resize
    // node.
    EXPECT_TRUE(same_json(out.graph.at("encode_velmora_size").at("inputs"), R"({"image": ["scale", 0]})"));
    EXPECT_TRUE(
        same_json(out.resolved, R"({"denoise": 1.0, "image_latent": {"image:img": 0}, "toggles": {}})"));
}

// The sampler has no denoise input of its own; the value sits in sched, which reaches it through
// the sigmas link. other is a scheduler that feeds nothing, so a reset must not touch it.
constexpr std::string_view CUSTOM = R"({
  "img": {"class_type": "LoadImage", "inputs": {"image": "photo.png"}},
  "encode": {"class_type": "VAEEncode", "inputs": {"pixels": ["img", 0], "vae": ["v", 0]}},
  "rn": {"class_type": "RandomNoise", "inputs": {"noise_seed": 3}},
  "g": {"class_type": "CFGGuider", "inputs": {"cfg": 1.0, "model": ["m", 0]}},
  "ss": {"class_type": "KSamplerSelect", "inputs": {"sampler_name": "euler"}},
  "sched": {"class_type": "BasicScheduler", "inputs": {"steps": 20, "denoise": 0.6, "model": ["m", 0]}},
  "sca": {"class_type": "SamplerCustomAdvanced", "inputs": {"noise": ["rn", 0], "guider": ["g", 0], "sampler": ["ss", 0], "sigmas": ["sched", 0], "latent_image": ["encode", 0]}},
  "other": {"class_type": "BasicScheduler", "inputs": {"steps": 20, "denoise": 0.5, "model": ["m", 0]}}
})";

TEST(ApplyImages, DenoiseResetReachesTheSamplersParts) {
    const Choices c{{}, obj(R"({"image:img": false})"), {}};
    // The text stops inside the open params array; the loop adds one param and closes the array
    // and the object.
    const std::string slot =
        R"({"images": [{"key": "image:img", "node": "img", "mask": false, "latent": ["encode"]}], "params": [)";
    // The param is aimed first at the scheduler that feeds the sampler, then at the unconnected
    // one.
    for (const std::string_view target : {"sched", "other"}) {
        const JsonObject s =
            obj(slot + R"({"key": "denoise", "type": "float", "value": 0.6, "targets": [[")" +
                std::string(target) + R"(", "denoise"]]}]})");
        const Applied out = apply_values(obj(CUSTOM), s, {}, c.args(false));
        // Holds in both rounds: sched is reset to 1.0 because it belongs to the sampler, whether
        // or not a param points at it.
        EXPECT_TRUE(same_json(out.graph.at("sched").at("inputs"),
                              R"({"steps": 20, "denoise": 1.0, "model": ["m", 0]})"));
        // When the param targets sched, other keeps the 0.5 of the graph. When it targets other,
        // the default of 0.6 is written there and is not reset.
        const bool into_cluster = target == "sched";
        EXPECT_TRUE(
            same_json(out.graph.at("other").at("inputs").at("denoise"), into_cluster ? "0.5" : "0.6"));
        // The recorded value follows the param's target, so it becomes 1.0 just when that target
        // was part of the reset.
        EXPECT_TRUE(same_json(out.resolved.at("denoise"), into_cluster ? "1.0" : "0.6")) << target;
    }
}

// Both slots name the same encoder, and both ask for the size alone. Once the first has replaced
// encode, the second must not treat the new node as an encoder again or add another size node.
TEST(ApplyImages, TwoSlotsSharingOneEncoderReplaceItOnce) {
    const JsonObject graph = obj(R"({
      "a": {"class_type": "LoadImage", "inputs": {"image": "a.png"}},
      "b": {"class_type": "LoadImage", "inputs": {"image": "b.png"}},
      "join": {"class_type": "ImageBlend", "inputs": {"image1": ["a", 0], "image2": ["b", 0]}},
      "encode": {"class_type": "VAEEncode", "inputs": {"pixels": ["join", 0], "vae": ["v", 0]}},
      "ks": {"class_type": "KSampler", "inputs": {"latent_image": ["encode", 0]}}
    })");
    const JsonObject s =
        obj(R"({"images": [{"key": "image:a", "node": "a", "mask": false, "latent": ["encode"]},
                                            {"key": "image:b", "node": "b", "mask": false, "latent": ["encode"]}]})");
    const Choices c{{}, obj(R"({"image:a": false, "image:b": false})"), {}};
    // Exact size is on, but ImageBlend is no resize node. The size is therefore read from join and
    // exact_size is missing from the record. There is no denoise input in ks, and none is added.
    const Applied out = apply_values(graph, s, {}, c.args());
    EXPECT_TRUE(same_json(out.graph, R"({
      "a": {"class_type": "LoadImage", "inputs": {"image": "a.png"}},
      "b": {"class_type": "LoadImage", "inputs": {"image": "b.png"}},
      "join": {"class_type": "ImageBlend", "inputs": {"image1": ["a", 0], "image2": ["b", 0]}},
      "encode": {"class_type": "EmptyLatentImage", "inputs": {"width": ["encode_velmora_size", 0], "height": ["encode_velmora_size", 1], "batch_size": 1}, "_meta": {"title": "Velmora empty latent"}},
      "ks": {"class_type": "KSampler", "inputs": {"latent_image": ["encode", 0]}},
      "encode_velmora_size": {"class_type": "GetImageSize", "inputs": {"image": ["join", 0]}, "_meta": {"title": "Velmora image size"}}
    })"));
    EXPECT_TRUE(
        same_json(out.resolved, R"({"image_latent": {"image:a": false, "image:b": false}, "toggles": {}})"));
}

struct ResizeCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> chain;  // class, input holding the link; loader first
    // Whether exact size is requested, which does not guarantee that a link changes.
    bool exact;
    // Whether the encoder is expected to read the loader directly afterwards.
    bool rewired;
};
void PrintTo(const ResizeCase& c, std::ostream* os) {
    *os << c.name;
}

// Makes a chain of n nodes that alternates between ImageScale and ImageScaleBy, so more than one
// resize class has to be recognised.
std::vector<std::pair<std::string, std::string>> resizes(int n) {
    std::vector<std::pair<std::string, std::string>> chain;
    for (int i = 0; i < n; ++i) chain.emplace_back(i % 2 ? "ImageScaleBy" : "ImageScale", "image");
    return chain;
}

class ExactSize : public ::testing::TestWithParam<ResizeCase> {};

// img -> chain... -> encode: the encoder reads the loader directly when only
// resize nodes lie between them, at most 15 of them.
TEST_P(ExactSize, LooksThroughResizeNodes) {
    const ResizeCase& c = GetParam();
    JsonObject graph = obj(R"({"img": {"class_type": "LoadImage", "inputs": {"image": "a.png"}}})");
    std::string prev = "img";
    // Links the nodes one after another: r0 reads img, r1 reads r0, and prev ends up as the last
    // id for the encoder to read.
    for (std::size_t i = 0; i < c.chain.size(); ++i) {
        const std::string id = "r" + std::to_string(i);
        JsonObject inputs{{c.chain[i].second, JsonArray{Json(prev), Json(0)}}, {"factor", 2}};
        // A null image input sits beside the real link in images or pixels. The search must pass
        // over it and find the input that holds a link.
        if (c.chain[i].second != "image") inputs["image"] = nullptr;
        graph[id] = JsonObject{{"class_type", c.chain[i].first}, {"inputs", std::move(inputs)}};
        prev = id;
    }
    graph["encode"] = obj(R"({"class_type": "VAEEncode", "inputs": {}})");
    // An encoder fed straight by the loader reads slot 1 here. With slot 0 the link would already
    // look like the expected result and a rewrite could not be seen.
    graph["encode"].as_object()["inputs"].as_object()["pixels"] =
        JsonArray{Json(prev), Json(prev == "img" ? 1 : 0)};
    const JsonObject s =
        obj(R"({"images": [{"key": "image:img", "node": "img", "mask": false, "latent": ["encode"]}]})");
    ApplyArgs args;
    args.exact_size = c.exact;
    const Applied out = apply_values(graph, s, {}, args);
    // A rewired link ends at slot 0 of img. Otherwise the link is compared with the one in the
    // graph that was passed in.
    EXPECT_TRUE(same_json(out.graph.at("encode").at("inputs").at("pixels"),
                          c.rewired ? R"(["img", 0])" : dumps(graph.at("encode").at("inputs").at("pixels"))));
    // The record tells what happened, not what was asked for: with sixteen resize nodes the
    // request is on but the key stays away.
    EXPECT_EQ(out.resolved.contains("exact_size"), c.rewired);
}

// Fifteen nodes are still looked through and sixteen are not, in which case the link stays as it
// was instead of moving part of the way. In other_node_between the walk from the encoder meets
// ImageBlur first and gives up. The off case has a chain that could be skipped, but exact size is
// not requested.
INSTANTIATE_TEST_SUITE_P(
    Apply, ExactSize,
    ::testing::Values(
        ResizeCase{"straight_from_loader_slot_1", {}, true, true},
        ResizeCase{"scale_then_scale_by", resizes(2), true, true},
        ResizeCase{"fifteen_resize_nodes", resizes(15), true, true},
        ResizeCase{"sixteen_resize_nodes", resizes(16), true, false},
        ResizeCase{"other_node_between", {{"ImageScale", "image"}, {"ImageBlur", "image"}}, true, false},
        ResizeCase{"images_and_pixels_inputs",
                   {{"ImageResizeKJv2", "images"}, {"Image Resize (rgthree)", "pixels"}},
                   true,
                   true},
        ResizeCase{"off", resizes(1), false, false}),
    [](const auto& i) { return i.param.name; });

// Three nodes read encode: ks at slot 0, up at slot 0.0 and odd at slot 1. The first two spell the
// same output, the third names a different one.
constexpr std::string_view MASKED = R"({
  "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "a.safetensors"}},
  "img": {"class_type": "LoadImage", "inputs": {"image": "photo.png"}},
  "encode": {"class_type": "VAEEncode", "inputs": {"pixels": ["img", 0], "vae": ["ckpt", 2]}},
  "ks": {"class_type": "KSampler", "inputs": {"model": ["ckpt", 0], "latent_image": ["encode", 0]}},
  "up": {"class_type": "LatentUpscale", "inputs": {"samples": ["encode", 0.0]}},
  "odd": {"class_type": "Odd", "inputs": {"samples": ["encode", 1]}}
})";

TEST(ApplyImages, LoaderMaskBecomesASoftInpaintMask) {
    const Choices c{{}, {}, obj(R"({"image:img": true})")};
    const JsonObject s =
        obj(R"({"images": [{"key": "image:img", "node": "img", "mask": false, "latent": ["encode"]}]})");
    const Applied out = apply_values(obj(MASKED), s, {}, c.args(false));
    // The mask node takes the latent from encode and the mask from slot 1 of img, and ks and up
    // now read it. Its own samples link must still name encode, or the node would feed itself. odd
    // keeps slot 1, which the mask node does not replace. The model of ks also passes through a
    // DifferentialDiffusion node, which makes the mask act softly.
    EXPECT_TRUE(same_json(out.graph, R"({
      "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "a.safetensors"}},
      "img": {"class_type": "LoadImage", "inputs": {"image": "photo.png"}},
      "encode": {"class_type": "VAEEncode", "inputs": {"pixels": ["img", 0], "vae": ["ckpt", 2]}},
      "ks": {"class_type": "KSampler", "inputs": {"model": ["velmora_diffdiff_0", 0], "latent_image": ["encode_velmora_mask", 0]}},
      "up": {"class_type": "LatentUpscale", "inputs": {"samples": ["encode_velmora_mask", 0]}},
      "odd": {"class_type": "Odd", "inputs": {"samples": ["encode", 1]}},
      "encode_velmora_mask": {"class_type": "SetLatentNoiseMask", "inputs": {"samples": ["encode", 0], "mask": ["img", 1]}, "_meta": {"title": "Velmora inpaint mask"}},
      "velmora_diffdiff_0": {"class_type": "DifferentialDiffusion", "inputs": {"model": ["ckpt", 0]}, "_meta": {"title": "Velmora soft mask"}}
    })"));
    // inpaint is recorded when a mask was applied, and the picture still counts as the latent.
    EXPECT_TRUE(
        same_json(out.resolved, R"({"image_latent": {"image:img": true}, "inpaint": true, "toggles": {}})"));
}

TEST(ApplyImages, NoMaskNodeForMaskSlotsOrSizeOnlyPictures) {
    // This slot is itself a mask picture, marked by mask set to true, so the same mask request
    // adds no node.
    const JsonObject mask_slot =
        obj(R"({"images": [{"key": "image:img", "node": "img", "mask": true, "latent": ["encode"]}]})");
    const Choices masked{{}, {}, obj(R"({"image:img": true})")};
    EXPECT_FALSE(
        apply_values(obj(MASKED), mask_slot, {}, masked.args(false)).graph.contains("encode_velmora_mask"));

    const JsonObject plain =
        obj(R"({"images": [{"key": "image:img", "node": "img", "mask": false, "latent": ["encode"]}]})");
    // The picture gives just its size here, so the encoder is replaced and there is no latent of
    // the picture to put a mask on.
    const Choices size_only{{}, obj(R"({"image:img": false})"), obj(R"({"image:img": true})")};
    const Applied out = apply_values(obj(MASKED), plain, {}, size_only.args(false));
    EXPECT_FALSE(out.graph.contains("encode_velmora_mask"));
    EXPECT_FALSE(out.resolved.contains("inpaint"));
}

}  // namespace
}  // namespace velmora::apply::testing
