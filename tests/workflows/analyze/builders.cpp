/*
 * Holds the node catalogue that the analysis tests share and compares schemas with stored text.
 * The catalogue is one JSON literal, parsed on first use and then handed out by reference, so
 * tests in a process read the same object; a test that needs a different one changes a copy. For
 * the comparison, a schema is dumped to text and matched exactly against a file. When they differ,
 * the new text is saved under a second directory and also put in the failure message, so the
 * result can be seen without running the test again.
 */
#include <gtest/gtest.h>

#include "workflows/analyze/builders.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::analyze::testing {

namespace {

// In each input the first element tells the kind: a string such as "MODEL" names a type, while a
// nested list gives the allowed values, which for loaders are the file names. The order of
// "output" matters, because links refer to outputs by position: link("1", 2) to a
// CheckpointLoaderSimple node means its VAE. Graphs in the golden tests rely on what is absent
// here as well as what is present, for example "flux_vae.safetensors" among the VAE files and the
// class LatentUpscaleBy, so an added entry can change their schemas. The raw string ends only at
// its json delimiter, so quotes need no escapes.
constexpr std::string_view CATALOGUE = R"json({
  "CheckpointLoaderSimple": {"input": {"required": {"ckpt_name": [["sd15.safetensors", "SDXL/base.safetensors", "модель.safetensors"]]}},
                             "output": ["MODEL", "CLIP", "VAE"]},
  "UNETLoader": {"input": {"required": {"unet_name": [["flux1-dev.safetensors"]], "weight_dtype": [["default", "fp8_e4m3fn"]]}},
                 "output": ["MODEL"]},
  "CLIPLoader": {"input": {"required": {"clip_name": [["t5xxl.safetensors"]], "type": [["flux", "sd3"]]}}, "output": ["CLIP"]},
  "VAELoader": {"input": {"required": {"vae_name": [["ae.safetensors", "sdxl_vae.safetensors"]]}}, "output": ["VAE"]},
  "UpscaleModelLoader": {"input": {"required": {"model_name": [["RealESRGAN_x4.pth"]]}}, "output": ["UPSCALE_MODEL"]},
  "LoraLoader": {"input": {"required": {"model": ["MODEL"], "clip": ["CLIP"], "lora_name": [["style.safetensors"]],
                 "strength_model": ["FLOAT", {"default": 1.0, "min": -100.0, "max": 100.0, "step": 0.01}],
                 "strength_clip": ["FLOAT", {"default": 1.0, "min": -100.0, "max": 100.0, "step": 0.01}]}},
                 "output": ["MODEL", "CLIP"]},
  "CLIPTextEncode": {"input": {"required": {"text": ["STRING", {"multiline": true, "dynamicPrompts": true}], "clip": ["CLIP"]}},
                     "output": ["CONDITIONING"]},
  "CLIPTextEncodeSDXL": {"input": {"required": {"clip": ["CLIP"], "text_g": ["STRING", {"multiline": true}],
                         "text_l": ["STRING", {"multiline": true}]}}, "output": ["CONDITIONING"]},
  "ConditioningZeroOut": {"input": {"required": {"conditioning": ["CONDITIONING"]}}, "output": ["CONDITIONING"]},
  "ConditioningCombine": {"input": {"required": {"conditioning_1": ["CONDITIONING"], "conditioning_2": ["CONDITIONING"]}},
                          "output": ["CONDITIONING"]},
  "FluxGuidance": {"input": {"required": {"conditioning": ["CONDITIONING"],
                   "guidance": ["FLOAT", {"default": 3.5, "min": 0.0, "max": 100.0, "step": 0.1}]}}, "output": ["CONDITIONING"]},
  "EmptyLatentImage": {"input": {"required": {"width": ["INT", {"default": 512, "min": 16, "max": 16384, "step": 8}],
                       "height": ["INT", {"default": 512, "min": 16, "max": 16384, "step": 8}],
                       "batch_size": ["INT", {"default": 1, "min": 1, "max": 4096}]}}, "output": ["LATENT"]},
  "EmptySD3LatentImage": {"input": {"required": {"width": ["INT", {"default": 1024, "min": 16, "max": 16384, "step": 16}],
                          "height": ["INT", {"default": 1024, "min": 16, "max": 16384, "step": 16}],
                          "batch_size": ["INT", {"default": 1, "min": 1, "max": 4096}]}}, "output": ["LATENT"]},
  "KSampler": {"input": {"required": {"model": ["MODEL"],
               "seed": ["INT", {"default": 0, "min": 0, "max": 18446744073709551615, "control_after_generate": true}],
               "steps": ["INT", {"default": 20, "min": 1, "max": 10000}],
               "cfg": ["FLOAT", {"default": 8.0, "min": 0.0, "max": 100.0, "step": 0.1, "round": 0.01}],
               "sampler_name": [["euler", "dpmpp_2m"]], "scheduler": [["normal", "karras"]],
               "positive": ["CONDITIONING"], "negative": ["CONDITIONING"], "latent_image": ["LATENT"],
               "denoise": ["FLOAT", {"default": 1.0, "min": 0.0, "max": 1.0, "step": 0.01}]}},
               "output": ["LATENT"]},
  "SamplerCustomAdvanced": {"input": {"required": {"noise": ["NOISE"], "guider": ["GUIDER"], "sampler": ["SAMPLER"],
                            "sigmas": ["SIGMAS"], "latent_image": ["LATENT"]}}, "output": ["LATENT", "LATENT"]},
  "RandomNoise": {"input": {"required": {"noise_seed": ["INT", {"default": 0, "min": 0, "max": 18446744073709551615,
                  "control_after_generate": true}]}}, "output": ["NOISE"]},
  "KSamplerSelect": {"input": {"required": {"sampler_name": [["euler", "dpmpp_2m"]]}}, "output": ["SAMPLER"]},
  "BasicScheduler": {"input": {"required": {"model": ["MODEL"], "scheduler": [["simple", "normal"]],
                     "steps": ["INT", {"default": 20, "min": 1, "max": 10000}],
                     "denoise": ["FLOAT", {"default": 1.0, "min": 0.0, "max": 1.0, "step": 0.01}]}}, "output": ["SIGMAS"]},
  "BasicGuider": {"input": {"required": {"model": ["MODEL"], "conditioning": ["CONDITIONING"]}}, "output": ["GUIDER"]},
  "CFGGuider": {"input": {"required": {"model": ["MODEL"], "positive": ["CONDITIONING"], "negative": ["CONDITIONING"],
                "cfg": ["FLOAT", {"default": 8.0, "min": 0.0, "max": 100.0, "step": 0.1, "round": 0.01}]}}, "output": ["GUIDER"]},
  "VAEDecode": {"input": {"required": {"samples": ["LATENT"], "vae": ["VAE"]}}, "output": ["IMAGE"]},
  "VAEDecodeTiled": {"input": {"required": {"samples": ["LATENT"], "vae": ["VAE"], "tile_size": ["INT", {"default": 512}]}},
                     "output": ["IMAGE"]},
  "VAEEncode": {"input": {"required": {"pixels": ["IMAGE"], "vae": ["VAE"]}}, "output": ["LATENT"]},
  "LatentUpscale": {"input": {"required": {"samples": ["LATENT"], "upscale_method": [["nearest-exact", "bilinear"]],
                    "width": ["INT", {"default": 512, "min": 0, "max": 16384, "step": 8}],
                    "height": ["INT", {"default": 512, "min": 0, "max": 16384, "step": 8}], "crop": [["disabled", "center"]]}},
                    "output": ["LATENT"]},
  "LatentComposite": {"input": {"required": {"samples_to": ["LATENT"], "samples_from": ["LATENT"],
                      "x": ["INT", {"default": 0, "min": 0, "max": 16384, "step": 8}],
                      "y": ["INT", {"default": 0, "min": 0, "max": 16384, "step": 8}],
                      "feather": ["INT", {"default": 0, "min": 0, "max": 16384, "step": 8}]}}, "output": ["LATENT"]},
  "ImageScale": {"input": {"required": {"image": ["IMAGE"], "upscale_method": [["nearest-exact", "lanczos"]],
                 "width": ["INT", {"default": 512, "min": 0, "max": 16384, "step": 1}],
                 "height": ["INT", {"default": 512, "min": 0, "max": 16384, "step": 1}], "crop": [["disabled", "center"]]}},
                 "output": ["IMAGE"]},
  "ImageCompositeMasked": {"input": {"required": {"destination": ["IMAGE"], "source": ["IMAGE"],
                           "x": ["INT", {"default": 0}], "y": ["INT", {"default": 0}]}}, "output": ["IMAGE"]},
  "LoadImage": {"input": {"required": {"image": [["photo.png", "ref.png"], {"image_upload": true}]}},
                "output": ["IMAGE", "MASK"]},
  "LoadImageMask": {"input": {"required": {"image": [["mask.png"], {"image_upload": true}], "channel": [["alpha", "red"]]}},
                    "output": ["MASK"]},
  "InpaintModelConditioning": {"input": {"required": {"positive": ["CONDITIONING"], "negative": ["CONDITIONING"],
                               "vae": ["VAE"], "pixels": ["IMAGE"], "mask": ["MASK"], "noise_mask": ["BOOLEAN", {"default": true}]}},
                               "output": ["CONDITIONING", "CONDITIONING", "LATENT"]},
  "SetLatentNoiseMask": {"input": {"required": {"samples": ["LATENT"], "mask": ["MASK"]}}, "output": ["LATENT"]},
  "GetImageSize": {"input": {"required": {"image": ["IMAGE"]}}, "output": ["INT", "INT", "INT"]},
  "PrimitiveInt": {"input": {"required": {"value": ["INT", {"min": -9223372036854775807, "max": 9223372036854775807,
                   "control_after_generate": true}]}}, "output": ["INT"]},
  "PrimitiveString": {"input": {"required": {"value": ["STRING", {}]}}, "output": ["STRING"]},
  "PrimitiveStringMultiline": {"input": {"required": {"value": ["STRING", {"multiline": true}]}}, "output": ["STRING"]},
  "StringConcatenate": {"input": {"required": {"string_a": ["STRING", {"multiline": true}], "string_b": ["STRING", {"multiline": true}],
                        "delimiter": ["STRING", {"default": ""}]}}, "output": ["STRING"]},
  "SaveImage": {"input": {"required": {"images": ["IMAGE"], "filename_prefix": ["STRING", {"default": "ComfyUI"}]}},
                "output": [], "output_node": true},
  "PreviewImage": {"input": {"required": {"images": ["IMAGE"]}}, "output": [], "output_node": true}
})json";

}  // namespace

// Returns a reference to one object that stays alive until the program ends, so callers may keep
// it without copying. It is const because a change made by one test would otherwise show up in
// those run after it.
const JsonObject& catalogue() {
    // A function-local static is initialised on the first call, and the language makes that step
    // safe when several threads arrive together. It also avoids parsing during static
    // initialisation, when objects from other source files may not exist yet.
    static const JsonObject info = parse(CATALOGUE).as_object();
    return info;
}

// Lets a test see how analysis treats a class the engine does not describe. Names must match the
// catalogue keys; an empty list gives back the full catalogue.
JsonObject catalogue_without(std::initializer_list<std::string_view> classes) {
    // Copied by value, so the erasures below leave the shared catalogue whole for other tests.
    JsonObject info = catalogue();
    for (std::string_view c : classes) erase_key(info, c);
    return info;
}

::testing::AssertionResult matches_golden(const std::string& name, const JsonObject& schema) {
    // The dump layout is part of the comparison, since the stored files are matched as text. A
    // different indent here would make them differ even with equal data.
    DumpOptions opts;
    opts.indent = 2;
    // The added newline matches files that end in one. It also means the actual text is never
    // empty.
    const std::string actual = dumps(schema, opts) + "\n";
    // The name becomes the file stem: "txt2img" is looked up as txt2img.json in the golden
    // directory.
    const std::filesystem::path file = std::filesystem::path(ANALYZE_GOLDEN_DIR) / (name + ".json");
    // Opened in text mode, as is the output below, so platform line endings are translated the
    // same way on reading and writing.
    std::ifstream in(file);
    std::stringstream expected;
    // Copies the whole file through its buffer, keeping whitespace and line breaks that reading
    // with >> would drop.
    expected << in.rdbuf();
    // The stream is in a failed state if the file could not be opened, so a missing golden file
    // counts as a mismatch and still gets its actual text written. Equality is on the full string:
    // key order, spacing and number format count as much as values.
    if (in && expected.str() == actual) return ::testing::AssertionSuccess();
    // The same file name in another directory, so a failing test never overwrites the golden file
    // it was compared with as long as the two directories differ.
    const std::filesystem::path out = std::filesystem::path(ANALYZE_ACTUAL_DIR) / (name + ".json");
    // Must come before the write, because ofstream does not create directories. It does nothing
    // when the directory is already there and throws if it cannot be made.
    std::filesystem::create_directories(out.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is flushed before
    // the failure is reported.
    std::ofstream(out) << actual;
    return ::testing::AssertionFailure()
           << "schema differs from " << file << "; actual written to " << out << ":\n"
           << actual;
}

}  // namespace velmora::analyze::testing
