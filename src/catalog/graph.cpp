/*
 * Builds a generation graph as one JSON object of nodes keyed by id, in which an input is either a
 * plain value or a [node id, output slot] link to another node. build_graph carries the model,
 * clip and vae links from the loaders towards the saved image; a step that puts a node in between
 * replaces the link, so later nodes read the new output. Both sampling branches end in a node with
 * the id ksampler, so the decode step can link to it either way.
 */
#include "catalog/graph.hpp"

#include "core/text.hpp"

#include <stdexcept>
#include <string>

namespace velmora::catalog {
namespace {

Json link(std::string_view nid, int slot) {
    return JsonArray{Json(nid), Json(slot)};
}

// Stores the node under `nid` and returns the link to its first output.
Json node(JsonObject& graph, std::string_view nid, std::string_view cls, std::string_view title, JsonObject inputs) {
    // Assigning replaces a node already stored under nid, so the ids within one graph must differ.
    graph[nid] = JsonObject{{"class_type", cls}, {"inputs", std::move(inputs)}, {"_meta", JsonObject{{"title", title}}}};
    return link(nid, 0);
}

bool is_gguf(std::string_view file) {
    return ends_with(py_lower(file), ".gguf");
}

// A given name is used as it is, without looking it up in files; with neither a name nor files the
// result is empty.
std::string first_name(std::string_view given, const Seq<File>& files) {
    if (!given.empty()) return std::string(given);
    return files.empty() ? std::string() : files.front().name;
}

}  // namespace

JsonObject build_graph(const Preset& preset, std::string_view main_file, std::string_view te_file,
                       std::string_view vae_file) {
    JsonObject g;
    Json model, clip, vae;

    // 1. Loaders.
    if (preset.loader == "checkpoint") {
        // One checkpoint serves all three: slot 0 is the model, 1 the text encoder, 2 the VAE.
        // te_file and vae_file are not read on this path.
        node(g, "ckpt", "CheckpointLoaderSimple", "Model", {{"ckpt_name", main_file}});
        model = link("ckpt", 0);
        clip = link("ckpt", 1);
        vae = link("ckpt", 2);
        // The node counts layers from the end in negative numbers: a clip_skip of 2 becomes -2,
        // and 0 adds no node.
        if (preset.clip_skip != 0)
            clip = node(g, "clipskip", "CLIPSetLastLayer", "Clip skip",
                        {{"clip", link("ckpt", 1)}, {"stop_at_clip_layer", -preset.clip_skip}});
    } else {
        if (is_gguf(main_file))
            model = node(g, "unet", "UnetLoaderGGUF", "Model", {{"unet_name", main_file}});
        else
            model = node(g, "unet", "UNETLoader", "Model", {{"unet_name", main_file}, {"weight_dtype", "default"}});
        // Resolved before the loader is chosen, because with an empty te_file the extension of the
        // preset's own encoder decides.
        const std::string te = first_name(te_file, preset.text_encoders);
        if (is_gguf(te))
            clip = node(g, "clip", "CLIPLoaderGGUF", "Text encoder", {{"clip_name", te}, {"type", preset.te_type}});
        else
            clip = node(g, "clip", "CLIPLoader", "Text encoder",
                        {{"clip_name", te}, {"type", preset.te_type}, {"device", "default"}});
        vae = node(g, "vae", "VAELoader", "VAE", {{"vae_name", first_name(vae_file, preset.vaes)}});
    }

    // 2. Model patches, each fed by the model so far.
    for (std::size_t i = 0; i < preset.patches.size(); ++i) {
        const Patch& patch = preset.patches[i];
        // The loop below would otherwise overwrite the link to the model so far and cut the chain.
        if (patch.inputs.contains("model"))
            throw std::invalid_argument("Patch " + patch.node_class + " names the model input itself");
        JsonObject inputs{{"model", model}};
        for (const auto& kv : patch.inputs) inputs[kv.key()] = kv.value();
        // Two patches become patch0 and patch1: patch1 reads the output of patch0, and the sampler
        // reads patch1.
        model = node(g, "patch" + std::to_string(i), patch.node_class, patch.node_class, std::move(inputs));
    }

    // 3. Prompt conditioning.
    Json positive, negative;
    if (preset.encoder_node == "TextEncodeQwenImage21") {
        node(g, "enc", "TextEncodeQwenImage21", "Prompt",
             {{"clip", clip}, {"prompt", ""}, {"negative_prompt", preset.negative.value_or("")}, {"resolution", 1024}});
        positive = link("enc", 0);
        negative = link("enc", 1);
    } else {
        positive = node(g, "pos", "CLIPTextEncode", "Prompt", {{"clip", clip}, {"text", ""}});
        // Only an absent negative is zeroed; one that is present but empty is still encoded as
        // text.
        if (!preset.negative)
            negative = node(g, "neg", "ConditioningZeroOut", "Negative (unused at CFG 1)", {{"conditioning", positive}});
        else
            negative = node(g, "neg", "CLIPTextEncode", "Negative", {{"clip", clip}, {"text", *preset.negative}});
    }

    // 4. Canvas.
    node(g, "canvas", "LoadImage", "Canvas", {{"image", "velmora_canvas.png"}});
    const Json latent = node(g, "encode", "VAEEncode", "Canvas → latent", {{"pixels", link("canvas", 0)}, {"vae", vae}});

    // 5. Sampling: manual sigmas fix the schedule when the preset has them.
    if (!preset.custom_sigmas.empty()) {
        // This branch reads neither steps nor scheduler from the preset; sampler and cfg still
        // count.
        node(g, "noise", "RandomNoise", "Noise", {{"noise_seed", 0}});
        node(g, "sampler_select", "KSamplerSelect", "Sampler", {{"sampler_name", preset.sampler}});
        node(g, "sigmas", "ManualSigmas", "Sigmas", {{"sigmas", preset.custom_sigmas}});
        // The sampler takes slot 1, the low-noise part of the split, which at denoise 1.0 is the
        // whole schedule.
        node(g, "denoise", "SplitSigmasDenoise", "Denoise", {{"sigmas", link("sigmas", 0)}, {"denoise", 1.0}});
        node(g, "guider", "CFGGuider", "Guider",
             {{"model", model}, {"positive", positive}, {"negative", negative}, {"cfg", preset.cfg}});
        node(g, "ksampler", "SamplerCustomAdvanced", "Sampler",
             {{"noise", link("noise", 0)},
              {"guider", link("guider", 0)},
              {"sampler", link("sampler_select", 0)},
              {"sigmas", link("denoise", 1)},
              {"latent_image", latent}});
    } else {
        node(g, "ksampler", "KSampler", "Sampler",
             {{"model", model},
              {"positive", positive},
              {"negative", negative},
              {"latent_image", latent},
              {"seed", 0},
              {"steps", preset.steps},
              {"cfg", preset.cfg},
              {"sampler_name", preset.sampler},
              {"scheduler", preset.scheduler},
              {"denoise", 1.0}});
    }

    // 6. Output.
    node(g, "decode", "VAEDecode", "Decode", {{"samples", link("ksampler", 0)}, {"vae", vae}});
    node(g, "save", "SaveImage", "Save", {{"images", link("decode", 0)}, {"filename_prefix", "velmora"}});
    return g;
}

}  // namespace velmora::catalog
