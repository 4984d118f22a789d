// analyze() of a 300-node API prompt against a node catalogue of 1,000
// classes: a two-pass pipeline behind a LoRA chain, with a long chain of
// image steps (every input kind: numbers, texts, choices, links) before the
// output, a few exposed primitives and image slots.
#include "workflows/analyze/analyze.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace velmora;

// Builds a catalogue of 1,000 node classes and a prompt of 300 nodes in memory, then times
// analyze() on the pair. A connection between nodes is a two-element array of source node id and
// output slot, made by the helper below. The two builders have to agree, because the prompt uses
// the class names, input names and slot numbers that the catalogue declares. Both are built once
// before the timed loop and are const there, so each pass works on the same input.
Json link(const std::string& id, int slot = 0) { return JsonArray{Json(id), Json(slot)}; }

// Parses the 14 classes that the fixed part of the prompt needs and fills up with generated ones.
JsonObject make_catalogue() {
    JsonObject info = parse(R"json({
  "CheckpointLoaderSimple": {"input": {"required": {"ckpt_name": [["sd15.safetensors", "sdxl.safetensors"]]}}, "output": ["MODEL", "CLIP", "VAE"]},
  "LoraLoader": {"input": {"required": {"model": ["MODEL"], "clip": ["CLIP"], "lora_name": [["a.safetensors", "b.safetensors"]],
                 "strength_model": ["FLOAT", {"min": -100.0, "max": 100.0, "step": 0.01}], "strength_clip": ["FLOAT", {"step": 0.01}]}}, "output": ["MODEL", "CLIP"]},
  "CLIPTextEncode": {"input": {"required": {"text": ["STRING", {"multiline": true}], "clip": ["CLIP"]}}, "output": ["CONDITIONING"]},
  "PrimitiveStringMultiline": {"input": {"required": {"value": ["STRING", {"multiline": true}]}}, "output": ["STRING"]},
  "StringConcatenate": {"input": {"required": {"string_a": ["STRING", {"multiline": true}], "string_b": ["STRING", {"multiline": true}], "delimiter": ["STRING"]}}, "output": ["STRING"]},
  "PrimitiveInt": {"input": {"required": {"value": ["INT", {"min": 0, "max": 100000}]}}, "output": ["INT"]},
  "EmptyLatentImage": {"input": {"required": {"width": ["INT", {"min": 16, "max": 16384, "step": 8}], "height": ["INT", {"min": 16, "max": 16384, "step": 8}], "batch_size": ["INT", {"min": 1, "max": 4096}]}}, "output": ["LATENT"]},
  "KSampler": {"input": {"required": {"model": ["MODEL"], "seed": ["INT", {"min": 0, "max": 18446744073709551615}], "steps": ["INT", {"min": 1, "max": 10000}],
               "cfg": ["FLOAT", {"min": 0.0, "max": 100.0, "step": 0.1, "round": 0.01}], "sampler_name": [["euler", "dpmpp_2m"]], "scheduler": [["normal", "karras"]],
               "positive": ["CONDITIONING"], "negative": ["CONDITIONING"], "latent_image": ["LATENT"], "denoise": ["FLOAT", {"min": 0.0, "max": 1.0, "step": 0.01}]}}, "output": ["LATENT"]},
  "LatentUpscale": {"input": {"required": {"samples": ["LATENT"], "upscale_method": [["nearest-exact"]], "width": ["INT"], "height": ["INT"], "crop": [["disabled"]]}}, "output": ["LATENT"]},
  "VAEDecode": {"input": {"required": {"samples": ["LATENT"], "vae": ["VAE"]}}, "output": ["IMAGE"]},
  "VAEEncode": {"input": {"required": {"pixels": ["IMAGE"], "vae": ["VAE"]}}, "output": ["LATENT"]},
  "LoadImage": {"input": {"required": {"image": [["a.png", "b.png"], {"image_upload": true}]}}, "output": ["IMAGE", "MASK"]},
  "GetImageSize": {"input": {"required": {"image": ["IMAGE"]}}, "output": ["INT", "INT", "INT"]},
  "SaveImage": {"input": {"required": {"images": ["IMAGE"], "filename_prefix": ["STRING"]}}, "output": [], "output_node": true}
})json").as_object();
    JsonArray files;
    for (int i = 0; i < 40; ++i) files.emplace_back("models/upscale_" + std::to_string(i) + ".pth");
    // Starting at the current size keeps the total at 1,000 when a class is added to the literal:
    // with 14 parsed classes the generated names run from Step14 to Step999. The prompt's first
    // step uses Step20, so the literal can grow to 20 classes before that name disappears.
    for (int c = static_cast<int>(info.size()); c < 1000; ++c) {
        // The file list is nested one level deeper than the other types: an input whose first
        // element is an array is a choice among its entries, while a string there names a type.
        info["Step" + std::to_string(c)] = JsonObject{
            {"input",
             JsonObject{{"required", JsonObject{{"image", JsonArray{"IMAGE"}},
                                                {"amount", JsonArray{"FLOAT", JsonObject{{"min", 0.0}, {"max", 1.0}}}},
                                                {"count", JsonArray{"INT", JsonObject{{"min", 0}, {"max", 64}}}},
                                                {"model_name", JsonArray{Json(files)}},
                                                {"label", JsonArray{"STRING", JsonObject{{"multiline", false}}}}}},
                        {"optional", JsonObject{{"mask", JsonArray{"MASK"}}, {"enabled", JsonArray{"BOOLEAN"}}}}}},
            {"output", JsonArray{"IMAGE"}}};
    }
    return info;
}

// Adds 53 fixed nodes, then as many image steps as are needed to reach 299, then the save node.
JsonObject make_prompt() {
    JsonObject p;
    // Stores a node under its id. A repeated id would replace the earlier node and make the prompt
    // smaller, so ids have to be unique. Without a title the class name is used.
    const auto node = [&](const std::string& id, const char* cls, JsonObject inputs, const std::string& title = "") {
        JsonObject n{{"inputs", std::move(inputs)}, {"class_type", cls}};
        n["_meta"] = JsonObject{{"title", title.empty() ? std::string(cls) : title}};
        p[id] = std::move(n);
    };
    node("1", "CheckpointLoaderSimple", {{"ckpt_name", "sd15.safetensors"}});
    // Ids of the nodes that currently end the model and clip chains; the loop below moves both
    // along.
    std::string model = "1", clip = "1";
    int clip_slot = 1;
    // Each loader takes model and clip from the one before it. The checkpoint and the loaders both
    // give the model at slot 0 and the clip at slot 1, so the same slots work along the whole
    // chain.
    for (int i = 0; i < 20; ++i) {
        const std::string id = "lora" + std::to_string(i);
        // Loaders 0, 5, 10 and 15 name a file that is not among the catalogue's choices, so
        // analyze() also meets values it can't match.
        node(id, "LoraLoader", {{"model", link(model)}, {"clip", link(clip, clip_slot)},
                                {"lora_name", i % 5 ? "a.safetensors" : "missing.safetensors"},
                                {"strength_model", 0.5}, {"strength_clip", 0.5}});
        model = clip = id;
        clip_slot = 1;
    }
    node("t1", "PrimitiveStringMultiline", {{"value", "a long prompt about a lighthouse"}}, "$Prompt");
    node("t2", "PrimitiveStringMultiline", {{"value", "style words"}});
    // The positive text reaches its encoder through two links, by way of this node, while the
    // negative text is a literal in the encoder itself.
    node("cat", "StringConcatenate", {{"string_a", link("t1")}, {"string_b", link("t2")}, {"delimiter", ", "}});
    node("pos", "CLIPTextEncode", {{"text", link("cat")}, {"clip", link(clip, 1)}});
    node("neg", "CLIPTextEncode", {{"text", "blurry"}, {"clip", link(clip, 1)}});
    // One seed node feeds all six samplers.
    node("seed", "PrimitiveInt", {{"value", 42}}, "$Seed");
    node("lat", "EmptyLatentImage", {{"width", 512}, {"height", 512}, {"batch_size", 1}});
    std::string latent = "lat";
    // Pass 0 samples the empty latent at denoise 1.0. Passes 1 to 5 sample the previous pass's
    // upscaled latent at 0.5.
    for (int pass = 0; pass < 6; ++pass) {
        const std::string ks = "ks" + std::to_string(pass);
        node(ks, "KSampler", {{"seed", link("seed")}, {"steps", 20}, {"cfg", 7.0}, {"sampler_name", "euler"},
                              {"scheduler", "normal"}, {"denoise", pass ? 0.5 : 1.0}, {"model", link(model)},
                              {"positive", link("pos")}, {"negative", link("neg")}, {"latent_image", link(latent)}});
        const std::string up = "up" + std::to_string(pass);
        node(up, "LatentUpscale", {{"samples", link(ks)}, {"upscale_method", "nearest-exact"}, {"width", 1024},
                                   {"height", 1024}, {"crop", "disabled"}});
        latent = up;
    }
    // Slot 2 of the checkpoint is its VAE output.
    node("dec", "VAEDecode", {{"samples", link(latent)}, {"vae", link("1", 2)}});
    // Four separate branches, each with one picture feeding an encoder and a size node. No other
    // node links to those two, so the branches do not lead to the save node.
    for (int s = 0; s < 4; ++s) {
        const std::string id = "img" + std::to_string(s);
        node(id, "LoadImage", {{"image", "a.png"}});
        node("enc" + std::to_string(s), "VAEEncode", {{"pixels", link(id)}, {"vae", link("1", 2)}});
        node("size" + std::to_string(s), "GetImageSize", {{"image", link(id)}});
    }
    std::string image = "dec";
    // Fills the prompt up to 299 nodes and leaves the last place for the save node. With 53 nodes
    // present, i runs from 53 to 298 and k from 0 to 245. More fixed nodes above would shorten
    // this chain, not enlarge the prompt.
    for (int i = static_cast<int>(p.size()), k = 0; i < 299; ++i, ++k) {
        const std::string id = "step" + std::to_string(k);
        // Uses every third generated class, from Step20 to Step755 (20 + 245 * 3), which stays
        // below the catalogue's last one, Step999. Every seventh step writes its model name with
        // other letter case and a backslash, so it differs from the listed entry as plain text.
        node(id, ("Step" + std::to_string(20 + k * 3)).c_str(),
             {{"image", link(image)}, {"amount", 0.5}, {"count", 3},
              {"model_name", k % 7 ? "models/upscale_3.pth" : "Models\\Upscale_3.PTH"},
              {"label", "step"}, {"enabled", true}});
        image = id;
    }
    node("save", "SaveImage", {{"images", link(image)}, {"filename_prefix", "bench"}});
    return p;
}

void BM_analyze_300_nodes(benchmark::State& state) {
    const JsonObject info = make_catalogue();
    const JsonObject prompt = make_prompt();
    // Reported beside the timing, so a change in the builders that alters the input size shows in
    // the results.
    state.counters["nodes"] = static_cast<double>(prompt.size());
    state.counters["classes"] = static_cast<double>(info.size());
    // DoNotOptimize keeps the compiler from dropping a call whose result is not used.
    for (auto _ : state) benchmark::DoNotOptimize(analyze::analyze(prompt, info));
}
BENCHMARK(BM_analyze_300_nodes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
