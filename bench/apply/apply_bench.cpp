// apply_values on a 300-node API prompt: a LoRA chain with loaders switched
// off and extra LoRAs chained in, a picture through resize nodes encoded at
// its own size with its mask as inpaint mask (so soft edges follow), two
// sampling passes, and a long chain of image steps of which twenty belong to
// switched-off steps. The schema comes from analyze, as in a real run.
#include "workflows/analyze/analyze.hpp"
#include "workflows/apply/apply.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace velmora;

// Times apply_values() on a generated 300-node prompt with many kinds of change requested at once.
// make_workflow() gives the prompt together with the metadata for its switchable steps, and
// analyze() turns both into the schema that apply_values() takes. The toggle keys are then read
// back from that schema, so analysis has to come before the arguments are put together. All of
// this happens outside the timed loop, which repeats one call on unchanged inputs.
Json link(const std::string& id, int slot = 0) {
    return JsonArray{Json(id), Json(slot)};
}

// Declares EmptyLatentImage and GetImageSize too, although no node of the prompt built below has
// those classes.
JsonObject make_catalogue() {
    return parse(R"json({
  "CheckpointLoaderSimple": {"input": {"required": {"ckpt_name": [["sd15.safetensors", "sdxl.safetensors"]]}}, "output": ["MODEL", "CLIP", "VAE"]},
  "LoraLoader": {"input": {"required": {"model": ["MODEL"], "clip": ["CLIP"], "lora_name": [["a.safetensors", "b.safetensors"]],
                 "strength_model": ["FLOAT", {"min": -100.0, "max": 100.0, "step": 0.01}], "strength_clip": ["FLOAT", {"step": 0.01}]}}, "output": ["MODEL", "CLIP"]},
  "CLIPTextEncode": {"input": {"required": {"text": ["STRING", {"multiline": true}], "clip": ["CLIP"]}}, "output": ["CONDITIONING"]},
  "EmptyLatentImage": {"input": {"required": {"width": ["INT", {"min": 16, "max": 16384, "step": 8}], "height": ["INT", {"min": 16, "max": 16384, "step": 8}], "batch_size": ["INT", {"min": 1, "max": 4096}]}}, "output": ["LATENT"]},
  "KSampler": {"input": {"required": {"model": ["MODEL"], "seed": ["INT", {"min": 0, "max": 18446744073709551615}], "steps": ["INT", {"min": 1, "max": 10000}],
               "cfg": ["FLOAT", {"min": 0.0, "max": 100.0, "step": 0.1}], "sampler_name": [["euler", "dpmpp_2m"]], "scheduler": [["normal", "karras"]],
               "positive": ["CONDITIONING"], "negative": ["CONDITIONING"], "latent_image": ["LATENT"], "denoise": ["FLOAT", {"min": 0.0, "max": 1.0, "step": 0.01}]}}, "output": ["LATENT"]},
  "VAEDecode": {"input": {"required": {"samples": ["LATENT"], "vae": ["VAE"]}}, "output": ["IMAGE"]},
  "VAEEncode": {"input": {"required": {"pixels": ["IMAGE"], "vae": ["VAE"]}}, "output": ["LATENT"]},
  "ImageScale": {"input": {"required": {"image": ["IMAGE"], "width": ["INT"], "height": ["INT"]}}, "output": ["IMAGE"]},
  "ImageStep": {"input": {"required": {"image": ["IMAGE"], "amount": ["FLOAT", {"min": 0.0, "max": 1.0}], "label": ["STRING"]}}, "output": ["IMAGE"]},
  "LoadImage": {"input": {"required": {"image": [["a.png"], {"image_upload": true}]}}, "output": ["IMAGE", "MASK"]},
  "GetImageSize": {"input": {"required": {"image": ["IMAGE"]}}, "output": ["INT", "INT", "INT"]},
  "SaveImage": {"input": {"required": {"images": ["IMAGE"], "filename_prefix": ["STRING"]}}, "output": [], "output_node": true}
})json")
        .as_object();
}

// The prompt and its metadata travel together because the metadata refers to nodes by their ids in
// the prompt.
struct Workflow {
    JsonObject prompt;
    JsonObject meta;
};

// Builds 21 fixed nodes, 278 image steps and the save node, 300 in all, and collects the toggle
// metadata while adding the steps.
Workflow make_workflow() {
    Workflow w;
    JsonObject& p = w.prompt;
    // Stores a node under its id and uses the id as its title as well. Ids must be unique, since a
    // repeated one would overwrite a node.
    const auto node = [&](const std::string& id, const char* cls, JsonObject inputs) {
        JsonObject n;
        n["class_type"] = cls;
        n["inputs"] = std::move(inputs);
        n["_meta"] = JsonObject{{"title", id}};
        p[id] = std::move(n);
    };
    node("ckpt", "CheckpointLoaderSimple", {{"ckpt_name", "sd15.safetensors"}});
    std::string model = "ckpt";
    // One id is enough to follow the chain, because the checkpoint and the loaders both give the
    // model at slot 0 and the clip at slot 1.
    for (int i = 0; i < 10; ++i) {
        const std::string id = "lora" + std::to_string(i);
        node(id, "LoraLoader",
             {{"model", link(model)},
              {"clip", link(model, 1)},
              {"lora_name", "a.safetensors"},
              {"strength_model", 0.5},
              {"strength_clip", 0.5}});
        model = id;
    }
    node("pos", "CLIPTextEncode", {{"text", "a lighthouse"}, {"clip", link(model, 1)}});
    node("neg", "CLIPTextEncode", {{"text", "blurry"}, {"clip", link(model, 1)}});
    node("img", "LoadImage", {{"image", "a.png"}});
    std::string image = "img";
    // Three scale nodes in a row stand between the loaded picture and the encoder, so the
    // encoder's source picture is found only by following several links.
    for (int i = 0; i < 3; ++i) {
        const std::string id = "scale" + std::to_string(i);
        node(id, "ImageScale", {{"image", link(image)}, {"width", 1024}, {"height", 1024}});
        image = id;
    }
    node("encode", "VAEEncode", {{"pixels", link(image)}, {"vae", link("ckpt", 2)}});
    std::string latent = "encode";
    // The first pass samples the encoded picture and the second samples the first pass's result.
    for (int pass = 0; pass < 2; ++pass) {
        const std::string ks = "ks" + std::to_string(pass);
        node(ks, "KSampler",
             {{"seed", 42},
              {"steps", 20},
              {"cfg", 7.0},
              {"sampler_name", "euler"},
              {"scheduler", "normal"},
              {"denoise", 0.6},
              {"model", link(model)},
              {"positive", link("pos")},
              {"negative", link("neg")},
              {"latent_image", link(latent)}});
        latent = ks;
    }
    node("dec", "VAEDecode", {{"samples", link(latent)}, {"vae", link("ckpt", 2)}});
    image = "dec";
    JsonArray toggles;
    JsonObject passthrough;
    // The condition looks at the prompt's size and not at k, so the loop ends only because each
    // turn adds a node under a new id. It stops at 299 to leave room for the save node; from 21
    // nodes that makes k run from 0 to 277.
    for (int k = 0; p.size() < 299; ++k) {
        const std::string id = "step" + std::to_string(k);
        node(id, "ImageStep", {{"image", link(image)}, {"amount", 0.5}, {"label", "step"}});
        // Picks steps 0, 13, 26 and so on up to 247, which is the twentieth. Steps 260 and 273
        // also divide by 13, but the size limit keeps them out.
        if (k % 13 == 0 && toggles.size() < 20) {
            // The toggle's node list holds just this one step, and the same id is used for the
            // key, the label and the node.
            toggles.push_back(JsonObject{{"key", "t:" + id},
                                         {"label", id},
                                         {"nodes", JsonArray{Json(id)}},
                                         {"default", true},
                                         {"via", "title"}});
            // Pairs output slot 0 with the input named image. That is the step's one IMAGE input,
            // so it has the same type as the output it is paired with.
            passthrough[id] = JsonObject{{"0", "image"}};
        }
        image = id;
    }
    node("save", "SaveImage", {{"images", link(image)}, {"filename_prefix", "bench"}});
    w.meta = JsonObject{{"toggles", std::move(toggles)}, {"passthrough", std::move(passthrough)}};
    return w;
}

void BM_apply_values_300_nodes(benchmark::State& state) {
    const Workflow w = make_workflow();
    // The metadata is passed by address, and w lives until the benchmark function ends.
    const JsonObject schema = analyze::analyze(w.prompt, make_catalogue(), nullptr, &w.meta);
    // The values mix forms on purpose: cfg is a number written as text, seed is negative, and the
    // prompt holds a line break. The literal is raw, so the JSON parser, not the C++ compiler,
    // turns \n into that break.
    const JsonObject values = parse(R"({"prompt": "a lighthouse\nat dusk", "negative": "blurry", "seed": -1,
                                        "steps": 30, "cfg": "6.5", "denoise": 0.5, "sampler": "dpmpp_2m"})")
                                  .as_object();
    JsonObject toggles;
    // Switches off every toggle the schema lists. If analyze() listed none, this object would stay
    // empty and the run would time a prompt with no steps switched off.
    for (const Json& t : schema.at("toggles").as_array()) toggles[t.at("key").as_string()] = false;
    // The key is "image:" followed by the id of the LoadImage node, and the mask below has to use
    // the same key to belong to the same picture.
    const JsonObject images{{"image:img", "upload.png"}};
    const JsonObject mask{{"image:img", true}};
    // lora3 lies inside the chain, with a loader on either side. lora9 is its end, which both text
    // encoders and both samplers link to, so the two cases need different links changed.
    const JsonObject overrides =
        parse(R"({"lora3": {"enabled": false}, "lora9": {"enabled": false}})").as_object();
    // Covers three forms of strength: left out, given as a number and given as text.
    const JsonArray loras = parse(R"([{"name": "x.safetensors"}, {"name": "y.safetensors", "strength": 0.4},
                                      {"name": "z.safetensors", "strength": "0.2"}])")
                                .as_array();
    // The arguments hold pointers to the local objects above, so those have to stay alive and in
    // place until the loop is over.
    apply::ApplyArgs args;
    args.images = &images;
    args.loras = &loras;
    args.lora_overrides = &overrides;
    args.toggles = &toggles;
    args.image_mask = &mask;
    state.counters["nodes"] = static_cast<double>(w.prompt.size());
    // The prompt is const and is passed anew each time, so one iteration's changes do not carry
    // over into the next.
    for (auto _ : state) benchmark::DoNotOptimize(apply::apply_values(w.prompt, schema, values, args));
}
BENCHMARK(BM_apply_values_300_nodes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
