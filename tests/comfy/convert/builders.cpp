/*
 * Supplies the node class descriptions that the conversion tests run against, written as JSON in
 * the shape of the engine's own node listing. The text is parsed on the first call, and convert()
 * in the header hands the result to ui_to_api along with each workflow. All callers share this one
 * object, so a changed slot type, input order or output_node flag can alter what several tests
 * expect. A class not listed here, such as "Missing" in the bypass tests, is unknown to the
 * conversion.
 */
#include "comfy/convert/builders.hpp"

namespace velmora::convert::testing {

const JsonObject& catalogue() {
    // The raw string needs its own delimiter because the text contains )" in "CLIP Text Encode
    // (Prompt)", which would end a plain raw string there. Entries without input_order leave their
    // inputs in the order in which they are written.
    static const Json info = parse(R"json({
  "CheckpointLoaderSimple": {
    "input": {"required": {"ckpt_name": [["a.safetensors", "b.safetensors"]]}},
    "input_order": {"required": ["ckpt_name"]},
    "output": ["MODEL", "CLIP", "VAE"], "output_node": false, "display_name": "Load Checkpoint"},
  "CLIPTextEncode": {
    "input": {"required": {"text": ["STRING", {"multiline": true}], "clip": ["CLIP"]}},
    "input_order": {"required": ["text", "clip"]},
    "output": ["CONDITIONING"], "output_node": false, "display_name": "CLIP Text Encode (Prompt)"},
  "EmptyLatentImage": {
    "input": {"required": {"width": ["INT", {"default": 512}], "height": ["INT", {"default": 512}],
                           "batch_size": ["INT", {"default": 1}]}},
    "input_order": {"required": ["width", "height", "batch_size"]},
    "output": ["LATENT"], "output_node": false, "display_name": "Empty Latent Image"},
  "KSampler": {
    "input": {"required": {"model": ["MODEL"], "seed": ["INT", {"control_after_generate": true}],
                           "steps": ["INT", {"default": 20}], "cfg": ["FLOAT", {"default": 8.0}],
                           "sampler_name": [["euler", "dpmpp_2m"]], "scheduler": [["normal", "karras"]],
                           "positive": ["CONDITIONING"], "negative": ["CONDITIONING"],
                           "latent_image": ["LATENT"], "denoise": ["FLOAT", {"default": 1.0}]}},
    "input_order": {"required": ["model", "seed", "steps", "cfg", "sampler_name", "scheduler", "positive",
                                 "negative", "latent_image", "denoise"]},
    "output": ["LATENT"], "output_node": false, "display_name": "KSampler"},
  "VAEDecode": {
    "input": {"required": {"samples": ["LATENT"], "vae": ["VAE"]}},
    "output": ["IMAGE"], "output_node": false, "display_name": "VAE Decode"},
  "SaveImage": {
    "input": {"required": {"images": ["IMAGE"], "filename_prefix": ["STRING", {"default": "ComfyUI"}]}},
    "output": [], "output_node": true, "display_name": "Save Image"},
  "LoraLoader": {
    "input": {"required": {"model": ["MODEL"], "clip": ["CLIP"], "lora_name": [["x.safetensors"]],
                           "strength_model": ["FLOAT"], "strength_clip": ["FLOAT"]}},
    "output": ["MODEL", "CLIP"], "output_node": false, "display_name": "Load LoRA"},
  "ImageBlend": {
    "input": {"required": {"image1": ["IMAGE"], "image2": ["IMAGE"], "blend_factor": ["FLOAT"]},
              "optional": {"mask": ["MASK"]}},
    "output": ["IMAGE", "MASK"], "output_node": false, "display_name": ""},
  "ImageReroutePlus": {
    "input": {"required": {"image": ["IMAGE"]}}, "output": ["IMAGE"], "output_node": false}
})json");
    // The reference points into the static object and so stays valid after the call.
    return info.as_object();
}

}  // namespace velmora::convert::testing
