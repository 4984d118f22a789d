// The stand-in's default engine: a small text-to-image node set, one GPU,
// a few model files.
#include "support/engine_standin/engine_standin.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

namespace velmora::standin {

namespace {

// The short form of a node class, which node_class() expands into the full description. It holds
// bare pointers and owns no text, so strings built at run time must outlive the spec.
struct NodeSpec {
    const char* name;
    const char* display_name;
    const char* category;
    const char* required;  // JSON of the required inputs, in order
    const char* optional;  // JSON of the optional inputs, in order
    // Output types by slot. A link in a prompt names a slot by its index here, so the order
    // matters.
    std::vector<const char*> outputs;
    bool output_node = false;
};

// Collects the keys in the order the object yields them, which becomes the class's "input_order".
JsonArray names_of(const JsonObject& inputs) {
    JsonArray out;
    for (const auto& [name, spec] : inputs) out.emplace_back(name);
    return out;
}

// Expands a spec into the description a client reads from the catalogue. Both input texts must be
// JSON objects, since they are parsed and taken as objects here; "{}" stands for no inputs. The
// result holds its own copies, so the spec's strings may go afterwards.
Json node_class(const NodeSpec& spec) {
    const JsonObject required = parse(spec.required).as_object();
    const JsonObject optional = parse(spec.optional).as_object();
    JsonObject input;
    input["required"] = required;
    // With no optional inputs the key is left out of both "input" and "input_order", rather than
    // sent as an empty object.
    if (!optional.empty()) input["optional"] = optional;
    JsonObject order;
    order["required"] = names_of(required);
    if (!optional.empty()) order["optional"] = names_of(optional);
    JsonArray outputs, is_list;
    for (const char* type : spec.outputs) {
        outputs.emplace_back(type);
        // One flag per output, so this list stays as long as "output".
        is_list.emplace_back(false);
    }
    JsonObject cls;
    cls["input"] = std::move(input);
    cls["input_order"] = std::move(order);
    // Copied, not moved, because the same list serves again as "output_name": each output is named
    // after its type.
    cls["output"] = outputs;
    cls["output_is_list"] = std::move(is_list);
    cls["output_name"] = outputs;
    cls["name"] = spec.name;
    cls["display_name"] = spec.display_name;
    cls["description"] = "";
    cls["python_module"] = "nodes";
    cls["category"] = spec.category;
    cls["output_node"] = spec.output_node;
    return cls;
}

// Two classes whose bounds only Python integers hold, as widely installed node
// packs declare them (and as a catalogue that passed through JavaScript
// carries them). They are served as this very text, since the kernel reads
// such integers as doubles and would write them back in float form.
constexpr std::pair<std::string_view, std::string_view> BIG_BOUND_CLASSES[] = {
    {"SeedInteger",
     R"({"input": {"required": {"seed": ["INT", {"default": 0, "min": -18446744073709551615, "max": 18446744073709551615}], )"
     R"("offset": ["INT", {"default": 0, "min": -9223372036854776000, "max": 18446744073709552000}]}}, )"
     R"("input_order": {"required": ["seed", "offset"]}, "output": ["INT"], "output_is_list": [false], )"
     R"("output_name": ["INT"], "name": "SeedInteger", "display_name": "Seed Integer", "description": "", )"
     R"("python_module": "custom_nodes.utility_pack", "category": "utils", "output_node": false})"},
    {"ScaleFloat",
     R"({"input": {"required": {"value": ["FLOAT", {"default": 1.0, "min": -18446744073709551615, "max": 18446744073709551615, "step": 0.01}], )"
     R"("shift": ["FLOAT", {"default": 0.0, "min": -18446744073709552000, "max": 18446744073709552000}]}}, )"
     R"("input_order": {"required": ["value", "shift"]}, "output": ["FLOAT"], "output_is_list": [false], )"
     R"("output_name": ["FLOAT"], "name": "ScaleFloat", "display_name": "Scale Float", "description": "", )"
     R"("python_module": "custom_nodes.utility_pack", "category": "utils", "output_node": false})"},
};

// Kept as JSON text, since clip_inputs() pastes it straight into a larger JSON string.
const char* const TE_TYPES = R"(["stable_diffusion", "sd3", "flux", "flux2", "flux3", "qwen_image", "lumina2", "krea2", "moss_image"])";

// The files of model folder `folder`: the engine's own loaders list the plain
// ones, the loaders of its GGUF node pack the ".gguf" ones.
std::pair<JsonArray, JsonArray> plain_and_gguf(const JsonObject& models, const char* folder) {
    // A folder that is not in `models` gives two empty lists. The extension is compared in lower
    // case, so "A.GGUF" counts as GGUF; entries that are not strings are dropped, and the rest
    // keep their order.
    JsonArray plain, gguf;
    if (const JsonArray* files = get_array(models, folder))
        for (const Json& f : *files)
            if (f.is_string()) (py_lower(f.get_string()).ends_with(".gguf") ? gguf : plain).push_back(f);
    return {std::move(plain), std::move(gguf)};
}

// The names are wrapped in a second pair of brackets because an input is described by an array
// whose first element is the list of choices. One name "a" gives {"clip_name": [["a"]], ...}, and
// "type" is nested in the same way.
std::string clip_inputs(const JsonArray& names) {
    return R"({"clip_name": [)" + dumps_compact(names) + "], \"type\": [" + TE_TYPES + "]}";
}

}  // namespace

// Writes the catalogue as one JSON object, class by class, instead of dumping it whole, so that
// the text of single classes can be swapped for the exact text in BIG_BOUND_CLASSES.
std::string catalogue_text(const JsonObject& catalogue) {
    std::string out = "{";
    for (const auto& [name, cls] : catalogue) {
        // A length above 1 means that a class already follows the opening brace. An empty
        // catalogue comes out as "{}".
        if (out.size() > 1) out += ',';
        // The name is dumped as a JSON string so that it gets its quotes and any escapes it needs.
        out += dumps_compact(Json(name));
        out += ':';
        std::string text = dumps_compact(cls);
        // The exact text is used only while the class still equals its parsed form. If a test has
        // changed one of these classes under the same name, the comparison fails and the changed
        // class is written out.
        for (const auto& [big, raw] : BIG_BOUND_CLASSES)
            if (name == big && cls == parse(raw)) text = raw;
        out += text;
    }
    return out + "}";
}

// A complete text-to-image graph whose node classes are all in default_catalogue() and whose
// checkpoint is in the models of Script::defaults(). A pair such as ["4", 1] is a link to output 1
// of node "4". The checkpoint loader's outputs are MODEL, CLIP and VAE, so both text nodes take
// slot 1, the sampler takes slot 0 and the decoder takes slot 2.
Json txt2img_prompt(std::int64_t width, std::int64_t height, std::int64_t seed) {
    Json p = parse(R"({
        "4": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sd_xl_base_1.0.safetensors"}},
        "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "a lighthouse", "clip": ["4", 1]}},
        "7": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["4", 1]}},
        "5": {"class_type": "EmptyLatentImage", "inputs": {"width": 512, "height": 512, "batch_size": 1}},
        "3": {"class_type": "KSampler", "inputs": {"seed": 0, "steps": 20, "cfg": 7.0, "sampler_name": "euler",
              "scheduler": "normal", "denoise": 1.0, "model": ["4", 0], "positive": ["6", 0],
              "negative": ["7", 0], "latent_image": ["5", 0]}},
        "8": {"class_type": "VAEDecode", "inputs": {"samples": ["3", 0], "vae": ["4", 2]}},
        "9": {"class_type": "SaveImage", "inputs": {"filename_prefix": "test", "images": ["8", 0]}}
    })");
    // The 512 x 512 size and the seed 0 in the text are overwritten with the arguments. Going
    // through the parsed object keeps them integers and leaves the rest of the graph as written.
    auto& latent = p.at("5").at("inputs").as_object();
    latent["width"] = width;
    latent["height"] = height;
    p.at("3").at("inputs").as_object()["seed"] = seed;
    return p;
}

// Builds the node set with its file choices taken from `models`, so that the loaders offer exactly
// the files listed there. The input descriptions that depend on files are put together as JSON
// text first, then the specs refer to them, and last each spec is expanded. The result is a
// snapshot: a later change to `models` does not reach it.
JsonObject default_catalogue(const JsonObject& models) {
    // The folder's list as JSON text, or "[]" when the folder is absent, so the text around it
    // stays valid JSON and the input is offered with no choices.
    const auto choices = [&](const char* folder) {
        const Json* files = models.if_contains(folder);
        return files ? dumps_compact(*files) : std::string("[]");
    };
    // The brackets here go around the list that choices() returns: for ["a.safetensors"] the input
    // becomes [["a.safetensors"]].
    const std::string ckpt = R"({"ckpt_name": [)" + choices("checkpoints") + "]}";
    // The approximate VAE "taesd" is offered once both TAESD files are in
    // "vae_approx", as the engine does.
    JsonArray vae_names;
    // A copy, so that adding "taesd" below leaves the caller's `models` as it was.
    if (const JsonArray* files = get_array(models, "vae")) vae_names = *files;
    if (const JsonArray* approx = get_array(models, "vae_approx")) {
        // Looks for a file whose name starts with `prefix`. The callers' prefixes end in a dot, so
        // any extension is accepted, while a longer stem such as "taesd_decoder_v2" is not.
        const auto has = [&](std::string_view prefix) {
            for (const Json& f : *approx)
                if (f.is_string() && f.get_string().starts_with(prefix)) return true;
            return false;
        };
        // Both halves are needed; with only the decoder or only the encoder present the name is
        // not offered.
        if (has("taesd_decoder.") && has("taesd_encoder.")) vae_names.emplace_back("taesd");
    }
    const std::string vae = R"({"vae_name": [)" + dumps_compact(vae_names) + "]}";
    // Only the plain files are offered here. The ".gguf" files of the same folder go to the loader
    // in gguf_node_catalogue().
    const std::string clip_loader = clip_inputs(plain_and_gguf(models, "text_encoders").first);
    // The choices are pasted between two raw strings: the first opens the outer bracket of
    // "lora_name" and the second closes it, so neither is valid JSON alone.
    const std::string lora =
        R"({"model": ["MODEL"], "clip": ["CLIP"], "lora_name": [)" + choices("loras") +
        R"(], "strength_model": ["FLOAT", {"default": 1.0, "min": -100.0, "max": 100.0, "step": 0.01}],)"
        R"( "strength_clip": ["FLOAT", {"default": 1.0, "min": -100.0, "max": 100.0, "step": 0.01}]})";
    // Split as for the text encoders: a ".gguf" file in "diffusion_models" is not offered by this
    // loader.
    const std::string unet = R"({"unet_name": [)" + dumps_compact(plain_and_gguf(models, "diffusion_models").first) +
                             R"(], "weight_dtype": [["default", "fp8_e4m3fn", "fp8_e5m2"]]})";
    const std::string lora_only = R"({"model": ["MODEL"], "lora_name": [)" + choices("loras") +
                                  R"(], "strength_model": ["FLOAT", {"default": 1.0, "min": -100.0, "max": 100.0}]})";
    const std::string controlnet = R"({"control_net_name": [)" + choices("controlnet") + "]}";
    const std::string patch = R"({"name": [)" + choices("model_patches") + "]}";
    // The tail of an input object, not JSON on its own: it closes a brace that it does not open.
    // The two tiled nodes share it, each putting its own first inputs and a comma in front.
    const char* tiled =
        R"( "tile_size": ["INT", {"default": 512, "min": 64, "max": 4096, "step": 32}],)"
        R"( "overlap": ["INT", {"default": 64, "min": 0, "max": 4096, "step": 32}],)"
        R"( "temporal_size": ["INT", {"default": 64, "min": 8, "max": 4096, "step": 4}],)"
        R"( "temporal_overlap": ["INT", {"default": 8, "min": 4, "max": 4096, "step": 4}]})";
    // The first piece is made a std::string because two plain character pointers cannot be joined
    // with +.
    const std::string decode_tiled = std::string(R"({"samples": ["LATENT"], "vae": ["VAE"],)") + tiled;
    const std::string encode_tiled = std::string(R"({"pixels": ["IMAGE"], "vae": ["VAE"],)") + tiled;
    // The c_str() pointers refer to the strings built above, which are constant and live to the
    // end of the function, so they stay valid while the specs are expanded. A spec made from a
    // temporary string would be left dangling. The fields follow the order in NodeSpec, and the
    // trailing `true` marks an output node; where it is absent the default is false.
    const NodeSpec specs[] = {
        {"CheckpointLoaderSimple",
         "Load Checkpoint",
         "loaders",
         ckpt.c_str(),
         "{}",
         {"MODEL", "CLIP", "VAE"}},
        {"LoraLoader", "Load LoRA", "loaders", lora.c_str(), "{}", {"MODEL", "CLIP"}},
        {"CLIPTextEncode",
         "CLIP Text Encode (Prompt)",
         "conditioning",
         R"({"text": ["STRING", {"multiline": true, "dynamicPrompts": true}], "clip": ["CLIP"]})",
         "{}",
         {"CONDITIONING"}},
        {"EmptyLatentImage",
         "Empty Latent Image",
         "latent",
         R"({"width": ["INT", {"default": 512, "min": 16, "max": 16384, "step": 8}],)"
         R"( "height": ["INT", {"default": 512, "min": 16, "max": 16384, "step": 8}],)"
         R"( "batch_size": ["INT", {"default": 1, "min": 1, "max": 4096}]})",
         "{}",
         {"LATENT"}},
        {"KSampler",
         "KSampler",
         "sampling",
         R"({"model": ["MODEL"],)"
         R"( "seed": ["INT", {"default": 0, "min": 0, "max": 18446744073709551615, "control_after_generate": true}],)"
         R"( "steps": ["INT", {"default": 20, "min": 1, "max": 10000}],)"
         R"( "cfg": ["FLOAT", {"default": 8.0, "min": 0.0, "max": 100.0, "step": 0.1, "round": 0.01}],)"
         R"( "sampler_name": [["euler", "euler_ancestral", "dpmpp_2m", "dpmpp_sde", "lcm"]],)"
         R"( "scheduler": [["normal", "karras", "exponential", "simple", "sgm_uniform"]],)"
         R"( "positive": ["CONDITIONING"], "negative": ["CONDITIONING"], "latent_image": ["LATENT"],)"
         R"( "denoise": ["FLOAT", {"default": 1.0, "min": 0.0, "max": 1.0, "step": 0.01}]})",
         "{}",
         {"LATENT"}},
        {"VAELoader", "Load VAE", "loaders", vae.c_str(), "{}", {"VAE"}},
        {"ImageScale",
         "Upscale Image",
         "image/upscaling",
         R"({"image": ["IMAGE"], "upscale_method": [["nearest-exact", "bilinear", "area", "bicubic", "lanczos"]],)"
         R"( "width": ["INT", {"default": 512, "min": 0, "max": 16384, "step": 1}],)"
         R"( "height": ["INT", {"default": 512, "min": 0, "max": 16384, "step": 1}],)"
         R"( "crop": [["disabled", "center"]]})",
         "{}",
         {"IMAGE"}},
        {"SetLatentNoiseMask",
         "Set Latent Noise Mask",
         "latent/inpaint",
         R"({"samples": ["LATENT"], "mask": ["MASK"]})",
         "{}",
         {"LATENT"}},
        {"DifferentialDiffusion", "Differential Diffusion", "_for_testing", R"({"model": ["MODEL"]})", "{}",
         {"MODEL"}},
        {"SDTurboScheduler",
         "SDTurboScheduler",
         "sampling/custom_sampling/schedulers",
         R"({"model": ["MODEL"], "steps": ["INT", {"default": 1, "min": 1, "max": 10}],)"
         R"( "denoise": ["FLOAT", {"default": 1.0, "min": 0.0, "max": 1.0, "step": 0.01}]})",
         "{}",
         {"SIGMAS"}},
        {"KSamplerSelect",
         "KSamplerSelect",
         "sampling/custom_sampling/samplers",
         R"({"sampler_name": [["euler", "euler_ancestral", "dpmpp_2m", "dpmpp_sde", "lcm"]]})",
         "{}",
         {"SAMPLER"}},
        {"SamplerCustom",
         "SamplerCustom",
         "sampling/custom_sampling",
         R"({"model": ["MODEL"], "add_noise": ["BOOLEAN", {"default": true}],)"
         R"( "noise_seed": ["INT", {"default": 0, "min": 0, "max": 18446744073709551615, "control_after_generate": true}],)"
         R"( "cfg": ["FLOAT", {"default": 8.0, "min": 0.0, "max": 100.0, "step": 0.1, "round": 0.01}],)"
         R"( "positive": ["CONDITIONING"], "negative": ["CONDITIONING"], "sampler": ["SAMPLER"],)"
         R"( "sigmas": ["SIGMAS"], "latent_image": ["LATENT"]})",
         "{}",
         {"LATENT", "LATENT"}},
        {"VAEDecode", "VAE Decode", "latent", R"({"samples": ["LATENT"], "vae": ["VAE"]})", "{}", {"IMAGE"}},
        {"VAEEncode", "VAE Encode", "latent", R"({"pixels": ["IMAGE"], "vae": ["VAE"]})", "{}", {"LATENT"}},
        {"LoadImage",
         "Load Image",
         "image",
         R"({"image": [[], {"image_upload": true}]})",
         "{}",
         {"IMAGE", "MASK"}},
        {"SaveImage",
         "Save Image",
         "image",
         R"({"images": ["IMAGE"], "filename_prefix": ["STRING", {"default": "ComfyUI"}]})",
         "{}",
         {},
         true},
        {"PreviewImage", "Preview Image", "image", R"({"images": ["IMAGE"]})", "{}", {}, true},
        {"CLIPLoader",
         "Load CLIP",
         "advanced/loaders",
         clip_loader.c_str(),
         R"({"device": [["default", "cpu"], {"advanced": true}]})",
         {"CLIP"}},
        {"PrimitiveStringMultiline",
         "String (Multiline)",
         "utils/primitive",
         R"({"value": ["STRING", {"multiline": true}]})",
         "{}",
         {"STRING"}},
        // Its sampling values arrive as dotted sub-inputs of sampling_mode.
        {"TextGenerate",
         "Text Generate",
         "textgen",
         R"({"clip": ["CLIP"], "prompt": ["STRING", {"multiline": true}],)"
         R"( "max_length": ["INT", {"default": 256, "min": 1, "max": 4096}],)"
         R"( "sampling_mode": ["COMBO", {"options": ["on", "off"]}]})",
         R"({"image": ["IMAGE"], "system_prompt": ["STRING", {"forceInput": true}]})",
         {"STRING"}},
        {"PreviewAny", "Preview Any", "utils", R"({"source": ["*"]})", "{}", {}, true},
        // What the built-in presets' graphs and their rewrites use.
        {"UNETLoader", "Load Diffusion Model", "advanced/loaders", unet.c_str(), "{}", {"MODEL"}},
        {"LoraLoaderModelOnly", "LoraLoaderModelOnly", "loaders", lora_only.c_str(), "{}", {"MODEL"}},
        {"ControlNetLoader", "Load ControlNet Model", "loaders", controlnet.c_str(), "{}", {"CONTROL_NET"}},
        {"ModelPatchLoader", "ModelPatchLoader", "advanced/loaders", patch.c_str(), "{}", {"MODEL_PATCH"}},
        {"KSamplerAdvanced",
         "KSampler (Advanced)",
         "sampling",
         R"({"model": ["MODEL"], "add_noise": [["enable", "disable"]],)"
         R"( "noise_seed": ["INT", {"default": 0, "min": 0, "max": 18446744073709551615}],)"
         R"( "steps": ["INT", {"default": 20, "min": 1, "max": 10000}],)"
         R"( "cfg": ["FLOAT", {"default": 8.0, "min": 0.0, "max": 100.0}],)"
         R"( "sampler_name": [["euler", "euler_ancestral", "dpmpp_2m", "dpmpp_sde"]],)"
         R"( "scheduler": [["normal", "karras", "exponential", "simple"]],)"
         R"( "positive": ["CONDITIONING"], "negative": ["CONDITIONING"], "latent_image": ["LATENT"],)"
         R"( "start_at_step": ["INT", {"default": 0, "min": 0, "max": 10000}],)"
         R"( "end_at_step": ["INT", {"default": 10000, "min": 0, "max": 10000}],)"
         R"( "return_with_leftover_noise": [["disable", "enable"]]})",
         "{}",
         {"LATENT"}},
        {"VAEDecodeTiled", "VAE Decode (Tiled)", "_for_testing", decode_tiled.c_str(), "{}", {"IMAGE"}},
        {"VAEEncodeTiled", "VAE Encode (Tiled)", "_for_testing", encode_tiled.c_str(), "{}", {"LATENT"}},
        {"VAEEncodeForInpaint", "VAE Encode (for Inpainting)", "latent/inpaint",
         R"({"pixels": ["IMAGE"], "vae": ["VAE"], "mask": ["MASK"], "grow_mask_by": ["INT", {"default": 6, "min": 0, "max": 64}]})",
         "{}", {"LATENT"}},
        {"InpaintModelConditioning", "InpaintModelConditioning", "conditioning/inpaint",
         R"({"positive": ["CONDITIONING"], "negative": ["CONDITIONING"], "vae": ["VAE"], "pixels": ["IMAGE"], "mask": ["MASK"]})",
         R"({"noise_mask": ["BOOLEAN", {"default": true}]})", {"CONDITIONING", "CONDITIONING", "LATENT"}},
        {"GetImageSize", "Get Image Size", "image", R"({"image": ["IMAGE"]})", "{}", {"INT", "INT", "INT"}},
        {"ConditioningZeroOut", "ConditioningZeroOut", "advanced/conditioning",
         R"({"conditioning": ["CONDITIONING"]})", "{}", {"CONDITIONING"}},
    };
    JsonObject catalogue;
    // Classes are stored by name, so a second spec with the same name would replace the first.
    for (const auto& spec : specs) catalogue[spec.name] = node_class(spec);
    // These go in parsed, like the other classes, so tests can look into them. catalogue_text()
    // finds them again by name and value and writes their exact text.
    for (const auto& [name, raw] : BIG_BOUND_CLASSES) catalogue[name] = parse(raw);
    return catalogue;
}

// The loaders that the GGUF node pack adds, kept apart from default_catalogue() so that an engine
// can be set up with or without the pack. They take the other half of each split: "m.gguf" in
// "diffusion_models" is offered by UnetLoaderGGUF and not by UNETLoader.
JsonObject gguf_node_catalogue(const JsonObject& models) {
    // This loader has no "weight_dtype" input, unlike UNETLoader, so its input object closes right
    // after the names.
    const std::string unet = R"({"unet_name": [)" + dumps_compact(plain_and_gguf(models, "diffusion_models").second) + "]}";
    // Shares clip_inputs() with CLIPLoader, so both loaders offer the same types and differ only
    // in the files they list.
    const std::string clip = clip_inputs(plain_and_gguf(models, "text_encoders").second);
    const NodeSpec specs[] = {
        {"UnetLoaderGGUF", "Unet Loader (GGUF)", "bootleg", unet.c_str(), "{}", {"MODEL"}},
        {"CLIPLoaderGGUF", "CLIPLoader (GGUF)", "bootleg", clip.c_str(), "{}", {"CLIP"}},
    };
    JsonObject catalogue;
    for (const auto& spec : specs) catalogue[spec.name] = node_class(spec);
    return catalogue;
}

Script Script::defaults() {
    Script s;
    // No "text_encoders", "diffusion_models" or "controlnet" folder is listed, so the loaders for
    // those are in the catalogue with empty choices. A test that needs such files adds them to
    // `models` and builds the catalogue again.
    s.models = parse(R"({"checkpoints": ["sd_xl_base_1.0.safetensors", "v1-5-pruned-emaonly.safetensors"],)"
                     R"( "loras": ["detail_tweaker.safetensors"], "vae": ["sdxl_vae.safetensors"],)"
                     R"( "embeddings": ["easynegative.safetensors"]})")
                   .as_object();
    // Has to follow the models, since their file names are copied into the loaders' choices at
    // this point.
    s.catalogue = default_catalogue(s.models);
    // The embedding is listed without its extension, while the models above hold it as the file
    // "easynegative.safetensors".
    s.embeddings = parse(R"(["easynegative"])").as_array();
    // Each folder maps to a pair of lists, the directories first and then the accepted extensions.
    // The folders named here are the four that `models` lists.
    s.folder_paths =
        parse(R"({"checkpoints": [["/opt/engine/models/checkpoints"], [".ckpt", ".safetensors"]],)"
              R"( "loras": [["/opt/engine/models/loras"], [".safetensors"]],)"
              R"( "vae": [["/opt/engine/models/vae"], [".safetensors"]],)"
              R"( "embeddings": [["/opt/engine/models/embeddings"], [".pt", ".safetensors"]]})")
            .as_object();
    s.system =
        parse(
            R"({"os": "posix", "ram_total": 68719476736, "ram_free": 51539607552,)"
            R"( "comfyui_version": "0.3.40", "python_version": "3.11.9 (main, Apr 19 2024) [GCC 11.2.0]",)"
            R"( "pytorch_version": "2.5.1+cu124", "embedded_python": false,)"
            R"( "argv": ["main.py", "--listen", "127.0.0.1", "--port", "8188", "--preview-method", "auto"]})")
            .as_object();
    // An array even for a single device. The free memory is below the total, so the two values can
    // be told apart in a test.
    s.devices =
        parse(R"([{"name": "cuda:0 NVIDIA GeForce RTX 4090 : cudaMallocAsync", "type": "cuda", "index": 0,)"
              R"( "vram_total": 25757220864, "vram_free": 24125636608,)"
              R"( "torch_vram_total": 0, "torch_vram_free": 0}])")
            .as_array();
    return s;
}

}  // namespace velmora::standin
