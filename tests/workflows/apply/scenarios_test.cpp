// Whole runs: a graph analysed against a node catalogue, then a person's
// values applied the way the generate route applies them. Each result is
// compared as exact dump text, and the caller's records stay unchanged.
#include <gtest/gtest.h>

#include "core/py.hpp"
#include "workflows/analyze/analyze.hpp"
#include "workflows/apply/fixtures.hpp"

namespace velmora::apply::testing {
namespace {

// Node classes with their inputs and output types, in the form that analyze takes. The first
// element of an input is a type name or a list of choices, and the second, where present, holds
// options such as the limits. The tests depend on these entries: batch_size has a minimum of 1,
// and scheduler offers normal and karras alone. LoraLoaderModelOnly, VAEDecodeTiled and the GGUF
// loaders have no entry, although runs put them into the graph, so adding a node does not need
// one.
constexpr std::string_view CATALOGUE = R"({
  "CheckpointLoaderSimple": {"input": {"required": {"ckpt_name": [["sd15.safetensors", "sdxl.safetensors"]]}}, "output": ["MODEL", "CLIP", "VAE"]},
  "UNETLoader": {"input": {"required": {"unet_name": [["flux1-dev.safetensors", "flux1-dev-Q8_0.gguf"]], "weight_dtype": [["default", "fp8_e4m3fn"]]}}, "output": ["MODEL"]},
  "CLIPLoader": {"input": {"required": {"clip_name": [["t5xxl.safetensors", "t5xxl-Q8.gguf"]], "type": [["flux", "sd3"]]}, "optional": {"device": [["default", "cpu"]]}}, "output": ["CLIP"]},
  "VAELoader": {"input": {"required": {"vae_name": [["ae.safetensors", "sdxl_vae.safetensors"]]}}, "output": ["VAE"]},
  "LoraLoader": {"input": {"required": {"model": ["MODEL"], "clip": ["CLIP"], "lora_name": [["style.safetensors", "detail.safetensors"]],
                 "strength_model": ["FLOAT", {"default": 1.0, "min": -100.0, "max": 100.0, "step": 0.01}],
                 "strength_clip": ["FLOAT", {"default": 1.0, "min": -100.0, "max": 100.0, "step": 0.01}]}}, "output": ["MODEL", "CLIP"]},
  "CLIPTextEncode": {"input": {"required": {"text": ["STRING", {"multiline": true}], "clip": ["CLIP"]}}, "output": ["CONDITIONING"]},
  "EmptyLatentImage": {"input": {"required": {"width": ["INT", {"default": 512, "min": 16, "max": 16384, "step": 8}],
                       "height": ["INT", {"default": 512, "min": 16, "max": 16384, "step": 8}],
                       "batch_size": ["INT", {"default": 1, "min": 1, "max": 4096}]}}, "output": ["LATENT"]},
  "KSampler": {"input": {"required": {"model": ["MODEL"], "seed": ["INT", {"default": 0, "min": 0, "max": 18446744073709551615}],
               "steps": ["INT", {"default": 20, "min": 1, "max": 10000}], "cfg": ["FLOAT", {"default": 8.0, "min": 0.0, "max": 100.0, "step": 0.1}],
               "sampler_name": [["euler", "dpmpp_2m"]], "scheduler": [["normal", "karras"]],
               "positive": ["CONDITIONING"], "negative": ["CONDITIONING"], "latent_image": ["LATENT"],
               "denoise": ["FLOAT", {"default": 1.0, "min": 0.0, "max": 1.0, "step": 0.01}]}}, "output": ["LATENT"]},
  "VAEDecode": {"input": {"required": {"samples": ["LATENT"], "vae": ["VAE"]}}, "output": ["IMAGE"]},
  "VAEEncode": {"input": {"required": {"pixels": ["IMAGE"], "vae": ["VAE"]}}, "output": ["LATENT"]},
  "ImageScale": {"input": {"required": {"image": ["IMAGE"], "upscale_method": [["nearest-exact", "lanczos"]],
                 "width": ["INT", {"default": 512, "min": 0, "max": 16384}], "height": ["INT", {"default": 512, "min": 0, "max": 16384}],
                 "crop": [["disabled", "center"]]}}, "output": ["IMAGE"]},
  "ImageSharpen": {"input": {"required": {"image": ["IMAGE"], "sharpen_radius": ["INT", {"default": 1, "min": 1, "max": 31}]}}, "output": ["IMAGE"]},
  "LoadImage": {"input": {"required": {"image": [["photo.png"], {"image_upload": true}]}}, "output": ["IMAGE", "MASK"]},
  "GetImageSize": {"input": {"required": {"image": ["IMAGE"]}}, "output": ["INT", "INT", "INT"]},
  "SaveImage": {"input": {"required": {"images": ["IMAGE"], "filename_prefix": ["STRING", {"default": "out"}]}}, "output": [], "output_node": true}
})";

const JsonObject& catalogue() {
    // Parsed on the first call and kept until the program ends, so the returned reference stays
    // valid and the tests share one copy.
    static const JsonObject info = obj(CATALOGUE);
    return info;
}

// A checkpoint graph; `latent` is the sampler's latent source and `extra`
// more nodes (JSON members) placed before the sampler.
std::string checkpoint_graph(std::string_view latent, std::string_view extra = "", double denoise = 1.0,
                             std::string_view model = R"(["ckpt", 0])",
                             std::string_view clip = R"(["ckpt", 1])") {
    // The string arguments are pasted in as raw JSON. extra must end with a comma unless it is
    // empty, because the sampler's entry follows directly. denoise goes through float_repr since
    // the results are compared as text, where 1.0 and 1 would differ.
    return R"({
      "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sd15.safetensors"}, "_meta": {"title": "Load Checkpoint"}},
      "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "a fox", "clip": )" +
           std::string(clip) + R"(}, "_meta": {"title": "Positive"}},
      "neg": {"class_type": "CLIPTextEncode", "inputs": {"text": "blurry", "clip": )" +
           std::string(clip) + R"(}, "_meta": {"title": "Negative"}},
      )" + std::string(extra) +
           R"(
      "ks": {"class_type": "KSampler", "inputs": {"seed": 42, "steps": 20, "cfg": 7.5, "sampler_name": "euler", "scheduler": "normal", "denoise": )" +
           float_repr(denoise) + R"(, "model": )" + std::string(model) +
           R"(, "positive": ["pos", 0], "negative": ["neg", 0], "latent_image": )" + std::string(latent) +
           R"(}, "_meta": {"title": "KSampler"}},
      "dec": {"class_type": "VAEDecode", "inputs": {"samples": ["ks", 0], "vae": ["ckpt", 2]}, "_meta": {"title": "VAE Decode"}},
      "save": {"class_type": "SaveImage", "inputs": {"filename_prefix": "out", "images": ["dec", 0]}, "_meta": {"title": "Save Image"}}
    })";
}

// Everything one run needs, held by value so that apply can pass pointers to its members. The
// order of use is analysed first, then changes to the fields, then apply. With the fields left
// empty, the parameters keep the values that the workflow itself has.
struct RunInput {
    JsonObject prompt;
    JsonObject schema;
    JsonObject values;
    JsonObject images, toggles, image_latent, image_mask, lora_overrides;
    JsonArray loras;
    // When this is on and a picture supplies the latent, the encoder reads the loader directly and
    // passes over the resize step. A run without a picture is not affected.
    bool exact_size = true;

    // Puts the nine JSON inputs into one text, so that a single comparison finds a change in
    // whichever of them it happened. exact_size is left out because args gets a copy of it.
    std::string records() const {
        return dumps(JsonArray{prompt, schema, values, images, toggles, image_latent, image_mask, lora_overrides,
                               loras});
    }

    // Runs the inputs as they stand and checks on the way that the run wrote to none of them. The
    // scenarios below all go through here, so they all include that check.
    Applied apply() const {
        ApplyArgs args;
        args.images = &images;
        args.loras = &loras;
        args.lora_overrides = &lora_overrides;
        args.toggles = &toggles;
        args.image_latent = &image_latent;
        args.image_mask = &image_mask;
        args.exact_size = exact_size;
        args.random_bits = [] { return std::uint64_t{122}; };  // every drawn seed is 123
        // Taken here and not in analysed, because a test may edit the schema or the values in
        // between, and such edits are not the run's doing.
        const std::string before = records();
        Applied out = apply_values(prompt, schema, values, args);
        // An ASSERT macro returns without a value and would not compile in a function that returns
        // Applied; EXPECT records the failure and goes on.
        EXPECT_EQ(records(), before) << "the caller's records changed";
        return out;
    }
};

// Gets the schema from analyze instead of writing it by hand, so parameter keys, image slots and
// the LoRA anchor are the ones the analysis really produces. meta brings in what the graph alone
// does not say, such as toggles and the passthrough map.
RunInput analysed(std::string_view graph, std::string_view meta = "{}") {
    RunInput r;
    r.prompt = obj(graph);
    const JsonObject m = obj(meta);
    r.schema = analyze::analyze(r.prompt, catalogue(), nullptr, &m);
    return r;
}

TEST(Scenario, Txt2imgValuesThenTiledDecode) {
    RunInput r = analysed(checkpoint_graph(
        R"(["lat", 0])",
        R"("lat": {"class_type": "EmptyLatentImage", "inputs": {"width": 512, "height": 512, "batch_size": 1}},)"));
    // Several values need work. steps arrives as text and becomes 30, height 1088.9 becomes 1088,
    // which is also a multiple of its step 8, and batch 0 is raised to its minimum 1. bogus is not
    // one of the offered schedulers, so the graph's normal stays. An empty negative counts as
    // given and clears the text, while the seed -1 asks for a draw.
    r.values =
        obj(R"({"prompt": "a red fox\r\n in  snow", "negative": "", "seed": -1, "steps": "30", "cfg": 6.5,
                      "sampler": "dpmpp_2m", "scheduler": "bogus", "width": 1024, "height": 1088.9, "batch": 0,
                      "model": "sdxl.safetensors", "unknown": 1})");
    // Not const, because tile_vae_decode edits this graph in place further down.
    Applied out = r.apply();
    // denoise was not given and shows the graph's own 1.0. There is no exact_size entry although
    // the flag is on, since no picture is involved.
    EXPECT_TRUE(
        same_json(out.resolved, R"({"prompt": "a red fox, in snow", "negative": "", "seed": 123, "steps": 30,
      "cfg": 6.5, "denoise": 1.0, "sampler": "dpmpp_2m", "scheduler": "normal", "width": 1024, "height": 1088, "batch": 1,
      "model": "sdxl.safetensors", "image_latent": {}, "toggles": {}})"));
    // The generate route then tiles decoding for the resolved size.
    tile_vae_decode(out.graph, out.resolved.at("width").as_int64() * out.resolved.at("height").as_int64());
    // 1024 times 1088 is 1,114,112 pixels, and at that size dec becomes a tiled decoder. It keeps
    // its id, its two links and its title, so save still finds its input; the class changes and
    // four tile settings are added.
    EXPECT_TRUE(same_json(out.graph, R"({
      "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sdxl.safetensors"}, "_meta": {"title": "Load Checkpoint"}},
      "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "a red fox, in snow", "clip": ["ckpt", 1]}, "_meta": {"title": "Positive"}},
      "neg": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["ckpt", 1]}, "_meta": {"title": "Negative"}},
      "lat": {"class_type": "EmptyLatentImage", "inputs": {"width": 1024, "height": 1088, "batch_size": 1}},
      "ks": {"class_type": "KSampler", "inputs": {"seed": 123, "steps": 30, "cfg": 6.5, "sampler_name": "dpmpp_2m", "scheduler": "normal", "denoise": 1.0, "model": ["ckpt", 0], "positive": ["pos", 0], "negative": ["neg", 0], "latent_image": ["lat", 0]}, "_meta": {"title": "KSampler"}},
      "dec": {"class_type": "VAEDecodeTiled", "inputs": {"samples": ["ks", 0], "vae": ["ckpt", 2], "tile_size": 768, "overlap": 64, "temporal_size": 64, "temporal_overlap": 8}, "_meta": {"title": "VAE Decode"}},
      "save": {"class_type": "SaveImage", "inputs": {"filename_prefix": "out", "images": ["dec", 0]}, "_meta": {"title": "Save Image"}}
    })"));
}

// LoadImage -> ImageScale -> VAEEncode -> KSampler at denoise 0.6.
constexpr std::string_view PICTURE = R"(
      "img": {"class_type": "LoadImage", "inputs": {"image": "photo.png"}, "_meta": {"title": "Start picture"}},
      "scale": {"class_type": "ImageScale", "inputs": {"image": ["img", 0], "upscale_method": "lanczos", "width": 512, "height": 512, "crop": "disabled"}},
      "encode": {"class_type": "VAEEncode", "inputs": {"pixels": ["scale", 0], "vae": ["ckpt", 2]}},)";

TEST(Scenario, Img2imgWithAnImageSlot) {
    RunInput r = analysed(checkpoint_graph(R"(["encode", 0])", PICTURE, 0.6));
    r.values = obj(R"({"denoise": 0.45})");
    // A slot's key is the word image, a colon and the id of the loading node, so this file name
    // ends up in the image input of img.
    r.images = obj(R"({"image:img": "upload-7.png"})");
    const Applied out = r.apply();
    // image_latent is true without being asked for, because the picture already feeds the sampler
    // through encode. The 512 by 512 of the scale node is a resize setting and does not show up as
    // width and height.
    EXPECT_TRUE(same_json(out.resolved,
                          R"({"prompt": "a fox", "negative": "blurry", "seed": 42, "steps": 20, "cfg": 7.5,
      "denoise": 0.45, "sampler": "euler", "scheduler": "normal", "model": "sd15.safetensors",
      "image_latent": {"image:img": true}, "exact_size": true, "toggles": {}})"));
    // With exact_size on, encode reads img and no longer scale, so the upload is encoded at its
    // own size and not at 512 by 512. scale stays in the graph, but nothing reads it any more.
    EXPECT_TRUE(same_json(out.graph, R"({
      "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sd15.safetensors"}, "_meta": {"title": "Load Checkpoint"}},
      "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "a fox", "clip": ["ckpt", 1]}, "_meta": {"title": "Positive"}},
      "neg": {"class_type": "CLIPTextEncode", "inputs": {"text": "blurry", "clip": ["ckpt", 1]}, "_meta": {"title": "Negative"}},
      "img": {"class_type": "LoadImage", "inputs": {"image": "upload-7.png"}, "_meta": {"title": "Start picture"}},
      "scale": {"class_type": "ImageScale", "inputs": {"image": ["img", 0], "upscale_method": "lanczos", "width": 512, "height": 512, "crop": "disabled"}},
      "encode": {"class_type": "VAEEncode", "inputs": {"pixels": ["img", 0], "vae": ["ckpt", 2]}},
      "ks": {"class_type": "KSampler", "inputs": {"seed": 42, "steps": 20, "cfg": 7.5, "sampler_name": "euler", "scheduler": "normal", "denoise": 0.45, "model": ["ckpt", 0], "positive": ["pos", 0], "negative": ["neg", 0], "latent_image": ["encode", 0]}, "_meta": {"title": "KSampler"}},
      "dec": {"class_type": "VAEDecode", "inputs": {"samples": ["ks", 0], "vae": ["ckpt", 2]}, "_meta": {"title": "VAE Decode"}},
      "save": {"class_type": "SaveImage", "inputs": {"filename_prefix": "out", "images": ["dec", 0]}, "_meta": {"title": "Save Image"}}
    })"));
}

TEST(Scenario, InpaintWithTheLoadersMaskAndSoftEdges) {
    RunInput r = analysed(checkpoint_graph(R"(["encode", 0])", PICTURE, 0.6));
    r.images = obj(R"({"image:img": "upload-8.png"})");
    // Asks for the mask that the loading node itself puts out, so no separate mask file has to be
    // named.
    r.image_mask = obj(R"({"image:img": true})");
    // Off in this run, so encode goes on reading scale, and resolved has no exact_size entry.
    r.exact_size = false;
    const Applied out = r.apply();
    EXPECT_TRUE(same_json(out.resolved,
                          R"({"prompt": "a fox", "negative": "blurry", "seed": 42, "steps": 20, "cfg": 7.5,
      "denoise": 0.6, "sampler": "euler", "scheduler": "normal", "model": "sd15.safetensors",
      "image_latent": {"image:img": true}, "inpaint": true, "toggles": {}})"));
    // Two nodes are put in front of the sampler, one on each of two links. The mask node joins the
    // latent from encode with output 1 of img, which the catalogue calls MASK, and ks takes its
    // latent from there; its id is built from the encoder's id. The DifferentialDiffusion node
    // sits between ckpt and ks on the model link. The rest of the graph keeps its links, and the
    // new nodes come last.
    EXPECT_TRUE(same_json(out.graph, R"({
      "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sd15.safetensors"}, "_meta": {"title": "Load Checkpoint"}},
      "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "a fox", "clip": ["ckpt", 1]}, "_meta": {"title": "Positive"}},
      "neg": {"class_type": "CLIPTextEncode", "inputs": {"text": "blurry", "clip": ["ckpt", 1]}, "_meta": {"title": "Negative"}},
      "img": {"class_type": "LoadImage", "inputs": {"image": "upload-8.png"}, "_meta": {"title": "Start picture"}},
      "scale": {"class_type": "ImageScale", "inputs": {"image": ["img", 0], "upscale_method": "lanczos", "width": 512, "height": 512, "crop": "disabled"}},
      "encode": {"class_type": "VAEEncode", "inputs": {"pixels": ["scale", 0], "vae": ["ckpt", 2]}},
      "ks": {"class_type": "KSampler", "inputs": {"seed": 42, "steps": 20, "cfg": 7.5, "sampler_name": "euler", "scheduler": "normal", "denoise": 0.6, "model": ["velmora_diffdiff_0", 0], "positive": ["pos", 0], "negative": ["neg", 0], "latent_image": ["encode_velmora_mask", 0]}, "_meta": {"title": "KSampler"}},
      "dec": {"class_type": "VAEDecode", "inputs": {"samples": ["ks", 0], "vae": ["ckpt", 2]}, "_meta": {"title": "VAE Decode"}},
      "save": {"class_type": "SaveImage", "inputs": {"filename_prefix": "out", "images": ["dec", 0]}, "_meta": {"title": "Save Image"}},
      "encode_velmora_mask": {"class_type": "SetLatentNoiseMask", "inputs": {"samples": ["encode", 0], "mask": ["img", 1]}, "_meta": {"title": "Velmora inpaint mask"}},
      "velmora_diffdiff_0": {"class_type": "DifferentialDiffusion", "inputs": {"model": ["ckpt", 0]}, "_meta": {"title": "Velmora soft mask"}}
    })"));
}

TEST(Scenario, LoraOverridesAndAnExtraChainBeforeTheSoftMask) {
    // The text ends in a comma because PICTURE is appended straight after it.
    constexpr std::string_view lora = R"(
      "lora": {"class_type": "LoraLoader", "inputs": {"model": ["ckpt", 0], "clip": ["ckpt", 1], "lora_name": "style.safetensors", "strength_model": 1.0, "strength_clip": 1.0}, "_meta": {"title": "Style"}},)";
    // The last two arguments send the sampler's model and the encoders' clip through the lora
    // node. That makes it the last loader before the sampler, which is where the extra chain has
    // to start.
    RunInput r = analysed(checkpoint_graph(R"(["encode", 0])", std::string(lora) + std::string(PICTURE), 1.0,
                                           R"(["lora", 0])", R"(["lora", 1])"));
    // The new name is one the catalogue offers, and the strength comes as text. Both strength
    // inputs of the node end up as the number 0.6.
    r.lora_overrides = obj(R"({"lora": {"name": "detail.safetensors", "strength": "0.6"}})");
    // as_array refers into the temporary that parse returns, which lives until the end of this
    // statement, long enough for the assignment.
    r.loras =
        parse(
            R"([{"name": "extra.safetensors", "strength": 0.3}, {"name": "off.safetensors", "enabled": false}])")
            .as_array();
    r.image_mask = obj(R"({"image:img": true})");
    r.exact_size = false;
    const Applied out = r.apply();
    // The overridden loader is not listed, since this entry covers the added loaders, and the
    // switched-off extra is left out as well.
    EXPECT_TRUE(same_json(out.resolved.at("loras"), R"([{"name": "extra.safetensors", "strength": 0.3}])"));
    // The model now runs through ckpt, lora, velmora_lora_0, velmora_diffdiff_0 and ks. The soft
    // mask has to come last, so that it wraps a model that already carries the LoRAs; in front of
    // the chain it would not be what the sampler reads. The extra loader handles the model alone,
    // so pos and neg still take their clip from lora. extra.safetensors is in no list of the
    // catalogue and is accepted all the same.
    EXPECT_TRUE(same_json(out.graph, R"({
      "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sd15.safetensors"}, "_meta": {"title": "Load Checkpoint"}},
      "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "a fox", "clip": ["lora", 1]}, "_meta": {"title": "Positive"}},
      "neg": {"class_type": "CLIPTextEncode", "inputs": {"text": "blurry", "clip": ["lora", 1]}, "_meta": {"title": "Negative"}},
      "lora": {"class_type": "LoraLoader", "inputs": {"model": ["ckpt", 0], "clip": ["ckpt", 1], "lora_name": "detail.safetensors", "strength_model": 0.6, "strength_clip": 0.6}, "_meta": {"title": "Style"}},
      "img": {"class_type": "LoadImage", "inputs": {"image": "photo.png"}, "_meta": {"title": "Start picture"}},
      "scale": {"class_type": "ImageScale", "inputs": {"image": ["img", 0], "upscale_method": "lanczos", "width": 512, "height": 512, "crop": "disabled"}},
      "encode": {"class_type": "VAEEncode", "inputs": {"pixels": ["scale", 0], "vae": ["ckpt", 2]}},
      "ks": {"class_type": "KSampler", "inputs": {"seed": 42, "steps": 20, "cfg": 7.5, "sampler_name": "euler", "scheduler": "normal", "denoise": 1.0, "model": ["velmora_diffdiff_0", 0], "positive": ["pos", 0], "negative": ["neg", 0], "latent_image": ["encode_velmora_mask", 0]}, "_meta": {"title": "KSampler"}},
      "dec": {"class_type": "VAEDecode", "inputs": {"samples": ["ks", 0], "vae": ["ckpt", 2]}, "_meta": {"title": "VAE Decode"}},
      "save": {"class_type": "SaveImage", "inputs": {"filename_prefix": "out", "images": ["dec", 0]}, "_meta": {"title": "Save Image"}},
      "encode_velmora_mask": {"class_type": "SetLatentNoiseMask", "inputs": {"samples": ["encode", 0], "mask": ["img", 1]}, "_meta": {"title": "Velmora inpaint mask"}},
      "velmora_lora_0": {"class_type": "LoraLoaderModelOnly", "inputs": {"model": ["lora", 0], "lora_name": "extra.safetensors", "strength_model": 0.3}, "_meta": {"title": "Velmora LoRA 1"}},
      "velmora_diffdiff_0": {"class_type": "DifferentialDiffusion", "inputs": {"model": ["velmora_lora_0", 0]}, "_meta": {"title": "Velmora soft mask"}}
    })"));
}

TEST(Scenario, SwitchedOffStepIsCutOut) {
    constexpr std::string_view graph = R"({
      "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sd15.safetensors"}},
      "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "a fox", "clip": ["ckpt", 1]}},
      "lat": {"class_type": "EmptyLatentImage", "inputs": {"width": 512, "height": 512, "batch_size": 1}},
      "ks": {"class_type": "KSampler", "inputs": {"seed": 1, "steps": 20, "cfg": 7.0, "sampler_name": "euler", "scheduler": "normal", "denoise": 1.0, "model": ["ckpt", 0], "positive": ["pos", 0], "negative": ["pos", 0], "latent_image": ["lat", 0]}},
      "dec": {"class_type": "VAEDecode", "inputs": {"samples": ["ks", 0], "vae": ["ckpt", 2]}},
      "sharpen": {"class_type": "ImageSharpen", "inputs": {"image": ["dec", 0], "sharpen_radius": 2}},
      "save": {"class_type": "SaveImage", "inputs": {"filename_prefix": "out", "images": ["sharpen", 0]}}
    })";
    // dec also has a passthrough entry, but no unit names it, so it stays. An entry there says how
    // a node could be bypassed and does not switch it off.
    RunInput r = analysed(
        graph,
        R"({"toggles": [{"key": "t:sharpen", "label": "Sharpen", "nodes": ["sharpen"], "default": true, "via": "title"}],
                                "passthrough": {"sharpen": {"0": "image"}, "dec": {"0": "samples"}}})");
    r.toggles = obj(R"({"t:sharpen": false})");
    const Applied out = r.apply();
    EXPECT_TRUE(same_json(out.resolved.at("toggles"), R"({"t:sharpen": false})"));
    // save read output 0 of sharpen, the map gives the image input for that output, and this input
    // read output 0 of dec, so save is linked there.
    EXPECT_TRUE(same_json(
        out.graph.at("save"),
        R"({"class_type": "SaveImage", "inputs": {"filename_prefix": "out", "images": ["dec", 0]}})"));
    EXPECT_FALSE(out.graph.contains("sharpen"));
    // Seven nodes went in and one was cut. The count shows that nothing else was removed and that
    // no helper node was added.
    EXPECT_EQ(out.graph.size(), 6u);
}

TEST(Scenario, CheckpointPresetWithAnExternalVae) {
    RunInput r = analysed(checkpoint_graph(
        R"(["lat", 0])",
        R"("lat": {"class_type": "EmptyLatentImage", "inputs": {"width": 1024, "height": 1024, "batch_size": 1}},)"));
    // The registry's VAE choice for a built-in preset has no target.
    r.schema["params"].as_array().push_back(obj(
        R"({"key": "vae", "label": "VAE", "group": "model", "value": null, "targets": [], "type": "select", "options": ["sdxl_vae.safetensors"]})"));
    // The record's target list is empty, which is allowed where an absent list is an error. The
    // ordinary writing of targets therefore has nothing to do for this value, and it reaches the
    // graph through an added loader.
    r.values = obj(R"({"vae": "sdxl_vae.safetensors"})");
    const Applied out = r.apply();
    EXPECT_TRUE(same_json(out.resolved.at("vae"), R"("sdxl_vae.safetensors")"));
    // dec used to read output 2 of the checkpoint, its built-in VAE, and now reads the added
    // loader. Its id, samples link and title are unchanged.
    EXPECT_TRUE(same_json(
        out.graph.at("dec"),
        R"({"class_type": "VAEDecode", "inputs": {"samples": ["ks", 0], "vae": ["velmora_vae", 0]}, "_meta": {"title": "VAE Decode"}})"));
    EXPECT_TRUE(same_json(
        out.graph.at("velmora_vae"),
        R"({"class_type": "VAELoader", "inputs": {"vae_name": "sdxl_vae.safetensors"}, "_meta": {"title": "External VAE"}})"));
    // The loader is appended at the end, so the existing nodes keep their order. That order counts
    // here because results are compared as text.
    EXPECT_EQ(std::string(std::prev(out.graph.end())->key()), "velmora_vae");
    // Just the VAE link moves: the checkpoint is still needed for the model and must stay
    // connected.
    EXPECT_TRUE(same_json(out.graph.at("ks").at("inputs").at("model"), R"(["ckpt", 0])"));
}

TEST(Scenario, QuantisedModelFilesSwapTheLoaders) {
    constexpr std::string_view graph = R"({
      "unet": {"class_type": "UNETLoader", "inputs": {"unet_name": "flux1-dev.safetensors", "weight_dtype": "fp8_e4m3fn"}},
      "clip": {"class_type": "CLIPLoader", "inputs": {"clip_name": "t5xxl-Q8.gguf", "type": "flux", "device": "default"}},
      "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "a fox", "clip": ["clip", 0]}},
      "lat": {"class_type": "EmptyLatentImage", "inputs": {"width": 1024, "height": 1024, "batch_size": 1}},
      "ks": {"class_type": "KSampler", "inputs": {"seed": 1, "steps": 20, "cfg": 1.0, "sampler_name": "euler", "scheduler": "normal", "denoise": 1.0, "model": ["unet", 0], "positive": ["pos", 0], "negative": ["pos", 0], "latent_image": ["lat", 0]}},
      "vae": {"class_type": "VAELoader", "inputs": {"vae_name": "ae.safetensors"}},
      "dec": {"class_type": "VAEDecode", "inputs": {"samples": ["ks", 0], "vae": ["vae", 0]}},
      "save": {"class_type": "SaveImage", "inputs": {"filename_prefix": "out", "images": ["dec", 0]}}
    })";
    RunInput r = analysed(graph);
    // Only the diffusion model is chosen by the person. The clip file in the graph is a GGUF file
    // from the start, so the two loaders reach the swap by different routes.
    r.values = obj(R"({"model": "flux1-dev-Q8_0.gguf"})");
    const Applied out = r.apply();
    // The plain loader is replaced by the GGUF one along with the new file name, and weight_dtype
    // is dropped with it. The node keeps the id unet, so the sampler's link to it still holds.
    EXPECT_TRUE(
        same_json(out.graph.at("unet"),
                  R"({"class_type": "UnetLoaderGGUF", "inputs": {"unet_name": "flux1-dev-Q8_0.gguf"}})"));
    // No value was given for this node, so the swap follows from the file name it ends up with and
    // not from a change by the person. type is carried over, while device is dropped.
    EXPECT_TRUE(same_json(
        out.graph.at("clip"),
        R"({"class_type": "CLIPLoaderGGUF", "inputs": {"clip_name": "t5xxl-Q8.gguf", "type": "flux"}})"));
}

}  // namespace
}  // namespace velmora::apply::testing
