/*
 * Builds ComfyUI prompts as JSON objects that map a node id to its class and inputs. sketch_graph
 * and live_graph both start from _model_nodes, which returns the graph so far with the links to
 * model, clip and VAE; they add the prompts and a latent, hand the links to _sample and decode
 * what it returns. Nodes refer to each other by fixed string ids, so an id used in a link has to
 * match the id given to add. Nothing is sent from here, and no state outlives a call.
 */
#include "fast/graphs.hpp"

#include "core/py.hpp"

#include <algorithm>

namespace velmora::fast {

namespace {

// An input fed by another node is written as a pair of node id and output slot: link("ckpt", 1)
// gives ["ckpt", 1], the loader's second output.
Json link(std::string_view node, int slot) {
    JsonArray a;
    a.emplace_back(node);
    a.emplace_back(slot);
    return a;
}

// An id that is already present has its node replaced, so ids must stay unique within one graph.
void add(JsonObject& g, std::string_view id, std::string_view cls, JsonObject inputs) {
    JsonObject node;
    node["class_type"] = cls;
    node["inputs"] = std::move(inputs);
    g[id] = std::move(node);
}

void add_text(JsonObject& g, std::string_view id, const std::string& text, const Json& clip) {
    add(g, id, "CLIPTextEncode", {{"text", text}, {"clip", clip}});
}

}  // namespace

// The links start at the checkpoint loader, whose slots 0 to 2 are model, clip and VAE, and move
// on as loaders are added. With both LoRAs the chain is ckpt, accel, style and the model link
// returned is ["style", 0]; with neither it stays ["ckpt", 0].
std::tuple<JsonObject, Json, Json, Json> _model_nodes(const Preset&, const std::string& ckpt,
                                                      const std::optional<std::string>& lora_name,
                                                      const ExtraLora& extra_lora, bool taesd) {
    JsonObject g;
    add(g, "ckpt", "CheckpointLoaderSimple", {{"ckpt_name", ckpt}});
    Json model = link("ckpt", 0), clip = link("ckpt", 1);
    // Captures model and clip by reference: the new node first takes the current links as inputs,
    // then the links move to its outputs. In the opposite order the node would be its own input.
    const auto lora = [&](std::string_view id, const std::string& name, double strength) {
        add(g, id, "LoraLoader",
            {{"model", model},
             {"clip", clip},
             {"lora_name", name},
             {"strength_model", strength},
             {"strength_clip", strength}});
        model = link(id, 0);
        clip = link(id, 1);
    };
    if (lora_name && !lora_name->empty()) lora("accel", *lora_name, 1.0);
    if (extra_lora) lora("style", extra_lora->first, extra_lora->second);
    Json vae = link("ckpt", 2);
    if (taesd) {
        add(g, "vae", "VAELoader", {{"vae_name", "taesd"}});
        vae = link("vae", 0);
    }
    return {std::move(g), std::move(model), std::move(clip), std::move(vae)};
}

// Both branches call their last node "sample", so the returned link does not depend on the preset.
// For turbo, steps and denoise go to the node that produces the sigmas, and preset.scheduler is
// not read.
Json _sample(JsonObject& g, const Preset& preset, const Json& model, const Json& pos, const Json& neg,
             const Json& latent, std::int64_t steps, std::int64_t seed, double denoise) {
    if (preset.turbo) {
        add(g, "sched", "SDTurboScheduler", {{"model", model}, {"steps", steps}, {"denoise", denoise}});
        add(g, "sel", "KSamplerSelect", {{"sampler_name", preset.sampler}});
        add(g, "sample", "SamplerCustom",
            {{"model", model},
             {"add_noise", true},
             {"noise_seed", seed},
             {"cfg", preset.cfg},
             {"positive", pos},
             {"negative", neg},
             {"sampler", link("sel", 0)},
             {"sigmas", link("sched", 0)},
             {"latent_image", latent}});
    } else {
        add(g, "sample", "KSampler",
            {{"model", model},
             {"seed", seed},
             {"steps", steps},
             {"cfg", preset.cfg},
             {"sampler_name", preset.sampler},
             {"scheduler", preset.scheduler},
             {"positive", pos},
             {"negative", neg},
             {"latent_image", latent},
             {"denoise", denoise}});
    }
    return link("sample", 0);
}

// The floor bounds the growth for small shares: with s = 2 and floor 0.2, v = 0.5 gives 4, while v
// = 0.05 counts as 0.2 and gives 10.
std::int64_t _raised_steps(std::int64_t s, double v, double floor) {
    const double raised = py_round(double(s) / std::max(v, floor));
    return std::max(s, std::int64_t(raised));
}

Json sketch_graph(const Preset& preset, const std::string& ckpt, const std::optional<std::string>& lora_name,
                  const ExtraLora& extra_lora, bool taesd, const SketchArgs& a) {
    auto [g, model, clip, vae] = _model_nodes(preset, ckpt, lora_name, extra_lora, taesd);
    add_text(g, "pos", a.prompt, clip);
    add_text(g, "neg", a.negative, clip);
    std::int64_t steps = preset.steps_sketch;
    double denoise = 1.0;
    if (a.image_name && !a.image_name->empty()) {
        add(g, "load", "LoadImage", {{"image", *a.image_name}});
        // With crop disabled, a picture of another aspect ratio is stretched to the requested
        // size.
        add(g, "fit", "ImageScale",
            {{"image", link("load", 0)},
             {"upscale_method", "bilinear"},
             {"width", a.width},
             {"height", a.height},
             {"crop", "disabled"}});
        add(g, "latent", "VAEEncode", {{"pixels", link("fit", 0)}, {"vae", vae}});
        if (!preset.turbo && a.denoise < 1) steps = _raised_steps(steps, a.denoise, 0.15);
        // The requested denoise counts only with a picture; from text alone it stays 1.0, since
        // the empty latent holds nothing to keep.
        denoise = a.denoise;
    } else {
        add(g, "latent", "EmptyLatentImage", {{"width", a.width}, {"height", a.height}, {"batch_size", 1}});
    }
    const Json sample =
        _sample(g, preset, model, link("pos", 0), link("neg", 0), link("latent", 0), steps, a.seed, denoise);
    add(g, "decode", "VAEDecode", {{"samples", sample}, {"vae", vae}});
    if (a.save)
        add(g, "out", "SaveImage", {{"images", link("decode", 0)}, {"filename_prefix", "velmora/idea"}});
    else
        add(g, "out", "PreviewImage", {{"images", link("decode", 0)}});
    return g;
}

Json live_graph(const Preset& preset, const std::string& ckpt, const std::optional<std::string>& lora_name,
                const ExtraLora& extra_lora, bool taesd, const LiveArgs& a) {
    auto [g, model, clip, vae] = _model_nodes(preset, ckpt, lora_name, extra_lora, taesd);
    if (a.gradient) {
        // Sampling has to receive the patched model, so the link moves on before _sample is
        // called.
        add(g, "diffdiff", "DifferentialDiffusion", {{"model", model}});
        model = link("diffdiff", 0);
    }
    add_text(g, "pos", a.prompt, clip);
    add_text(g, "neg", a.negative, clip);
    add(g, "load", "LoadImage", {{"image", a.image_name}});
    add(g, "enc", "VAEEncode", {{"pixels", link("load", 0)}, {"vae", vae}});
    // Slot 1 of LoadImage is the mask it derives from the alpha channel; set as the noise mask, it
    // confines the repainting to the brushed area.
    add(g, "masked", "SetLatentNoiseMask", {{"samples", link("enc", 0)}, {"mask", link("load", 1)}});
    std::int64_t steps = preset.steps_live;
    if (!preset.turbo && a.strength < 1) steps = _raised_steps(steps, a.strength, 0.2);
    const Json sample =
        _sample(g, preset, model, link("pos", 0), link("neg", 0), link("masked", 0), steps, a.seed, a.strength);
    add(g, "decode", "VAEDecode", {{"samples", sample}, {"vae", vae}});
    add(g, "out", "PreviewImage", {{"images", link("decode", 0)}});
    return g;
}

}  // namespace velmora::fast
