/*
 * Builds workflow graphs for sketches and live frames and compares them, as text, with stored
 * results. Four small builder functions fill in the arguments, and a parameterized test runs each
 * one against its golden string. Between them they switch the accelerator LoRA, the style LoRA,
 * the small VAE, the source image and the gradient mode on and off. A separate test checks single
 * nodes where a full text would hide the point.
 */
#include "fast/graphs.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::fast {
namespace {

// The id must name an existing preset, since the result of the lookup is dereferenced without a
// check.
const Preset& preset(std::string_view id) {
    return *find_preset(id);
}

// Name and golden text are views, so they must refer to text that outlives the test run, as string
// literals do. The builder is stored and called only inside the test.
struct GraphCase {
    std::string_view name;
    std::function<Json()> build;
    std::string_view golden;
};

class Golden : public ::testing::TestWithParam<GraphCase> {};

// Comparing text and not parsed values also fixes the order of the nodes and the way numbers are
// written: 1.0 must not turn into 1.
TEST_P(Golden, MatchesText) {
    const std::string text = dumps(GetParam().build());
    EXPECT_EQ(text, GetParam().golden);
}

Json hyper_sketch() {
    SketchArgs a;
    a.prompt = "a fox";
    a.negative = "blurry";
    a.width = 576;
    a.height = 448;
    a.seed = 7;
    // Not saving makes the last node a PreviewImage instead of a SaveImage.
    a.save = false;
    // The empty optional is the style LoRA. The true flag adds a loader for "taesd", and decoding
    // then reads ["vae", 0] where it would otherwise read ["ckpt", 2].
    return sketch_graph(preset("hyper"), "v1-5-pruned-emaonly.safetensors", "Hyper-SD15-2steps-lora.safetensors",
                        std::nullopt, true, a);
}

Json lcm_sketch_with_frame() {
    SketchArgs a;
    a.prompt = "a fox";
    a.width = 512;
    a.height = 512;
    a.seed = 9;
    // With an image, the empty latent gives way to a chain: load, scale to 512 by 512, encode.
    // Only then does the denoise value below reach the sampler.
    a.image_name = "velmora/idea_source_0a1b2c3d4e.png";
    a.denoise = 0.5;
    // The style is chained after the accelerator, with 0.6 for both model and clip. Prompts and
    // sampler must then read from "style"; a link left on "accel" would bypass it.
    return sketch_graph(preset("lcm"), "sd/v15.safetensors", "lcm-lora-sdv1-5.safetensors",
                        std::make_pair(std::string("ink.safetensors"), 0.6), false, a);
}

Json turbo_live() {
    LiveArgs a;
    a.prompt = "ink";
    a.image_name = "velmora/live.png";
    a.seed = 3;
    // Ends up as the denoise of the separate scheduler node, not as an input of the sampler.
    a.strength = 0.3;
    // Adds the DifferentialDiffusion node around the model. Scheduler and sampler must both read
    // the wrapped model.
    a.gradient = true;
    // Both optionals are empty, so there is no LoRA at all and the prompts take their clip
    // straight from the checkpoint.
    return live_graph(preset("turbo"), "sd_turbo.safetensors", std::nullopt, std::nullopt, true, a);
}

Json hyper_live_plain() {
    LiveArgs a;
    a.prompt = "ink";
    a.image_name = "velmora/live.png";
    a.seed = 1;
    // At this strength the graph asks for 3 steps, while the sketch made with the same preset from
    // text alone asks for 2.
    a.strength = 0.65;
    // The text goes into the negative prompt unchanged, prefix included.
    a.negative = "embedding:easynegative";
    return live_graph(preset("hyper"), "v1-5-pruned-emaonly.safetensors", "Hyper-SD15-2steps-lora.safetensors",
                      std::nullopt, false, a);
}

// A link is a pair of node id and output number. The checkpoint gives the model at 0, the clip at
// 1 and the VAE at 2; a LoRA node gives a new model at 0 and clip at 1, so nodes behind it must
// switch both links.
constexpr std::string_view HYPER_SKETCH_TAESD_GOLDEN =
    R"({"ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "v1-5-pruned-emaonly.safetensors"}}, "accel": {"class_type": "LoraLoader", "inputs": {"model": ["ckpt", 0], "clip": ["ckpt", 1], "lora_name": "Hyper-SD15-2steps-lora.safetensors", "strength_model": 1.0, "strength_clip": 1.0}}, "vae": {"class_type": "VAELoader", "inputs": {"vae_name": "taesd"}}, "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "a fox", "clip": ["accel", 1]}}, "neg": {"class_type": "CLIPTextEncode", "inputs": {"text": "blurry", "clip": ["accel", 1]}}, "latent": {"class_type": "EmptyLatentImage", "inputs": {"width": 576, "height": 448, "batch_size": 1}}, "sample": {"class_type": "KSampler", "inputs": {"model": ["accel", 0], "seed": 7, "steps": 2, "cfg": 1.0, "sampler_name": "euler", "scheduler": "sgm_uniform", "positive": ["pos", 0], "negative": ["neg", 0], "latent_image": ["latent", 0], "denoise": 1.0}}, "decode": {"class_type": "VAEDecode", "inputs": {"samples": ["sample", 0], "vae": ["vae", 0]}}, "out": {"class_type": "PreviewImage", "inputs": {"images": ["decode", 0]}}})";

// The save setting was left alone in this case, so the SaveImage node at the end also pins down
// its default.
constexpr std::string_view LCM_SKETCH_FRAME_STYLE_GOLDEN =
    R"({"ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sd/v15.safetensors"}}, "accel": {"class_type": "LoraLoader", "inputs": {"model": ["ckpt", 0], "clip": ["ckpt", 1], "lora_name": "lcm-lora-sdv1-5.safetensors", "strength_model": 1.0, "strength_clip": 1.0}}, "style": {"class_type": "LoraLoader", "inputs": {"model": ["accel", 0], "clip": ["accel", 1], "lora_name": "ink.safetensors", "strength_model": 0.6, "strength_clip": 0.6}}, "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "a fox", "clip": ["style", 1]}}, "neg": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["style", 1]}}, "load": {"class_type": "LoadImage", "inputs": {"image": "velmora/idea_source_0a1b2c3d4e.png"}}, "fit": {"class_type": "ImageScale", "inputs": {"image": ["load", 0], "upscale_method": "bilinear", "width": 512, "height": 512, "crop": "disabled"}}, "latent": {"class_type": "VAEEncode", "inputs": {"pixels": ["fit", 0], "vae": ["ckpt", 2]}}, "sample": {"class_type": "KSampler", "inputs": {"model": ["style", 0], "seed": 9, "steps": 8, "cfg": 1.0, "sampler_name": "lcm", "scheduler": "sgm_uniform", "positive": ["pos", 0], "negative": ["neg", 0], "latent_image": ["latent", 0], "denoise": 0.5}}, "decode": {"class_type": "VAEDecode", "inputs": {"samples": ["sample", 0], "vae": ["ckpt", 2]}}, "out": {"class_type": "SaveImage", "inputs": {"images": ["decode", 0], "filename_prefix": "velmora/idea"}}})";

// The image loader is used twice: output 0 is encoded as the picture, and output 1 becomes the
// noise mask on the encoded latent.
constexpr std::string_view TURBO_LIVE_GRADIENT_GOLDEN =
    R"({"ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sd_turbo.safetensors"}}, "vae": {"class_type": "VAELoader", "inputs": {"vae_name": "taesd"}}, "diffdiff": {"class_type": "DifferentialDiffusion", "inputs": {"model": ["ckpt", 0]}}, "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "ink", "clip": ["ckpt", 1]}}, "neg": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["ckpt", 1]}}, "load": {"class_type": "LoadImage", "inputs": {"image": "velmora/live.png"}}, "enc": {"class_type": "VAEEncode", "inputs": {"pixels": ["load", 0], "vae": ["vae", 0]}}, "masked": {"class_type": "SetLatentNoiseMask", "inputs": {"samples": ["enc", 0], "mask": ["load", 1]}}, "sched": {"class_type": "SDTurboScheduler", "inputs": {"model": ["diffdiff", 0], "steps": 1, "denoise": 0.3}}, "sel": {"class_type": "KSamplerSelect", "inputs": {"sampler_name": "euler_ancestral"}}, "sample": {"class_type": "SamplerCustom", "inputs": {"model": ["diffdiff", 0], "add_noise": true, "noise_seed": 3, "cfg": 1.0, "positive": ["pos", 0], "negative": ["neg", 0], "sampler": ["sel", 0], "sigmas": ["sched", 0], "latent_image": ["masked", 0]}}, "decode": {"class_type": "VAEDecode", "inputs": {"samples": ["sample", 0], "vae": ["vae", 0]}}, "out": {"class_type": "PreviewImage", "inputs": {"images": ["decode", 0]}}})";

// Without the gradient the mask stays in place, but the model goes to the sampler unwrapped.
// Encoding and decoding both use the checkpoint's VAE; changing only one of them would mix two
// VAEs in one graph.
constexpr std::string_view HYPER_LIVE_PLAIN_GOLDEN =
    R"({"ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "v1-5-pruned-emaonly.safetensors"}}, "accel": {"class_type": "LoraLoader", "inputs": {"model": ["ckpt", 0], "clip": ["ckpt", 1], "lora_name": "Hyper-SD15-2steps-lora.safetensors", "strength_model": 1.0, "strength_clip": 1.0}}, "pos": {"class_type": "CLIPTextEncode", "inputs": {"text": "ink", "clip": ["accel", 1]}}, "neg": {"class_type": "CLIPTextEncode", "inputs": {"text": "embedding:easynegative", "clip": ["accel", 1]}}, "load": {"class_type": "LoadImage", "inputs": {"image": "velmora/live.png"}}, "enc": {"class_type": "VAEEncode", "inputs": {"pixels": ["load", 0], "vae": ["ckpt", 2]}}, "masked": {"class_type": "SetLatentNoiseMask", "inputs": {"samples": ["enc", 0], "mask": ["load", 1]}}, "sample": {"class_type": "KSampler", "inputs": {"model": ["accel", 0], "seed": 1, "steps": 3, "cfg": 1.0, "sampler_name": "euler", "scheduler": "sgm_uniform", "positive": ["pos", 0], "negative": ["neg", 0], "latent_image": ["masked", 0], "denoise": 0.65}}, "decode": {"class_type": "VAEDecode", "inputs": {"samples": ["sample", 0], "vae": ["ckpt", 2]}}, "out": {"class_type": "PreviewImage", "inputs": {"images": ["decode", 0]}}})";

// The last argument turns the case name into the end of the test name, as in
// Fast/Golden.MatchesText/turbo_live_gradient. GoogleTest wants these names unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fast, Golden,
                         ::testing::Values(GraphCase{"hyper_sketch_taesd", hyper_sketch, HYPER_SKETCH_TAESD_GOLDEN},
                                           GraphCase{"lcm_sketch_frame_style", lcm_sketch_with_frame, LCM_SKETCH_FRAME_STYLE_GOLDEN},
                                           GraphCase{"turbo_live_gradient", turbo_live, TURBO_LIVE_GRADIENT_GOLDEN},
                                           GraphCase{"hyper_live_plain", hyper_live_plain, HYPER_LIVE_PLAIN_GOLDEN}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(FastGraphs, TextToImageIgnoresDenoise) {
    SketchArgs a;
    // Has no effect without a source image: the sampler below still gets 1.0 and the preset's 2
    // steps. A lower value would leave an empty latent only partly denoised.
    a.denoise = 0.5;
    const Json g = sketch_graph(preset("hyper"), "c", std::nullopt, std::nullopt, false, a);
    // The missing loader node shows that the graph was built from text alone.
    EXPECT_FALSE(g.as_object().contains("load"));
    EXPECT_EQ(g.at("sample").at("inputs").at("denoise"), Json(1.0));
    EXPECT_EQ(g.at("sample").at("inputs").at("steps"), Json(2));
    EXPECT_EQ(g.at("decode").at("inputs").at("vae"), parse(R"(["ckpt", 2])"));
    // Only the output node is compared this time, after the same arguments are set to save.
    a.save = true;
    EXPECT_EQ(dumps(sketch_graph(preset("hyper"), "c", std::nullopt, std::nullopt, false, a).at("out")),
              R"({"class_type": "SaveImage", "inputs": {"images": ["decode", 0], "filename_prefix": "velmora/idea"}})");
}

}  // namespace
}  // namespace velmora::fast
