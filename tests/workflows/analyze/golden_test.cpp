// Whole schemas of hand-built graphs, compared as exact dump text.
#include <gtest/gtest.h>

#include "workflows/analyze/analyze.hpp"
#include "workflows/analyze/builders.hpp"

#include <functional>

namespace velmora::analyze::testing {
namespace {

// What one analyze call needs: the graph, the list of promoted inputs and the conversion record.
// The graph functions fill it by position as {prompt, promoted, meta}, so the field order must
// stay. A graph that did not come with a record leaves the last two empty.
struct Workflow {
    JsonObject prompt;
    JsonArray promoted;
    JsonObject meta;
};

// Checkpoint, two encoders and an empty latent: the base of several graphs.
PromptBuilder base() {
    // Takes ids 1 to 4. Adding a node under an id already in use replaces it, so graphs built on
    // this one number their own nodes from 5. The builder is returned by value, and each graph
    // extends its own copy.
    PromptBuilder b;
    // Both encoders read slot 1 of the checkpoint, its CLIP output; slot 0 is the model and slot 2
    // the VAE. The latent is left without a title, unlike the other three.
    b.node("1", "CheckpointLoaderSimple", {{"ckpt_name", "sd15.safetensors"}}, "Load Checkpoint")
        .node("2", "CLIPTextEncode", {{"text", "a red fox in snow"}, {"clip", link("1", 1)}}, "Positive")
        .node("3", "CLIPTextEncode", {{"text", "blurry"}, {"clip", link("1", 1)}}, "Negative")
        .node("4", "EmptyLatentImage", {{"width", 512}, {"height", 768}, {"batch_size", 1}});
    return b;
}

// Inputs for a KSampler node. The seed is Json and not an integer so that a graph can pass either
// a number or a link, as two_pass does with link("14"). The values without a parameter are the
// same in each graph, which keeps schema differences down to links, denoise and seed.
JsonObject ksampler(Json model, Json positive, Json negative, Json latent, double denoise = 1.0,
                    Json seed = 42) {
    return {{"seed", std::move(seed)},
            {"steps", 20},
            {"cfg", 7.5},
            {"sampler_name", "euler"},
            {"scheduler", "normal"},
            {"denoise", denoise},
            {"model", std::move(model)},
            {"positive", std::move(positive)},
            {"negative", std::move(negative)},
            {"latent_image", std::move(latent)}};
}

Workflow txt2img() {
    PromptBuilder b = base();
    // The plainest full chain: sampler, decode, save. Node 6 feeds both a SaveImage and a
    // PreviewImage, so the graph has two output nodes showing the same picture.
    b.node("5", "KSampler", ksampler(link("1"), link("2"), link("3"), link("4")))
        .node("6", "VAEDecode", {{"samples", link("5")}, {"vae", link("1", 2)}})
        .node("7", "SaveImage", {{"filename_prefix", "out"}, {"images", link("6")}})
        .node("8", "PreviewImage", {{"images", link("6")}});
    return {b.prompt(), {}, {}};
}

// Base pass, decode, upscale, encode, second pass; the second pass takes its
// seed from a primitive.
Workflow two_pass() {
    PromptBuilder b = base();
    // The path runs 5, 6, 9, 10, 11, 12, 13, so the ids do not follow the flow strictly. The
    // resize doubles the base latent, from 512x768 to 1024x1536. The first pass keeps the literal
    // seed 42 and full denoise, while the second uses 0.45 and the primitive's 7. Both passes
    // share encoders 2 and 3, so the same texts reach two samplers.
    b.node("5", "KSampler", ksampler(link("1"), link("2"), link("3"), link("4")))
        .node("6", "VAEDecode", {{"samples", link("5")}, {"vae", link("1", 2)}})
        .node("9", "ImageScale",
              {{"image", link("6")},
               {"upscale_method", "lanczos"},
               {"width", 1024},
               {"height", 1536},
               {"crop", "disabled"}})
        .node("10", "VAEEncode", {{"pixels", link("9")}, {"vae", link("1", 2)}})
        .node("14", "PrimitiveInt", {{"value", 7}}, "Refiner seed")
        .node("11", "KSampler", ksampler(link("1"), link("2"), link("3"), link("10"), 0.45, link("14")))
        .node("12", "VAEDecode", {{"samples", link("11")}, {"vae", link("1", 2)}})
        .node("13", "SaveImage", {{"filename_prefix", "hires"}, {"images", link("12")}});
    return {b.prompt(), {}, {}};
}

// A sampler assembled from parts, with its prompt in a primitive and a VAE
// file the engine does not list.
Workflow custom_sampler() {
    PromptBuilder b;
    // Does not start from base(), since model, CLIP and VAE come from three separate loaders. The
    // text travels from primitive 5 through encoder 4, guidance 6 and guider 7 to sampler 13,
    // which has no seed, steps or text input of its own: the seed sits on node 9 and the steps on
    // node 11. There is no negative prompt. The VAE name is missing from the catalogue's list of
    // "ae.safetensors" and "sdxl_vae.safetensors".
    b.node("1", "UNETLoader", {{"unet_name", "flux1-dev.safetensors"}, {"weight_dtype", "default"}})
        .node("2", "CLIPLoader", {{"clip_name", "t5xxl.safetensors"}, {"type", "flux"}})
        .node("3", "VAELoader", {{"vae_name", "flux_vae.safetensors"}}, "Load VAE")
        .node("5", "PrimitiveStringMultiline", {{"value", "a lighthouse at dusk"}}, "Prompt")
        .node("4", "CLIPTextEncode", {{"text", link("5")}, {"clip", link("2")}})
        .node("6", "FluxGuidance", {{"conditioning", link("4")}, {"guidance", 3.5}})
        .node("7", "BasicGuider", {{"model", link("1")}, {"conditioning", link("6")}})
        .node("9", "RandomNoise", {{"noise_seed", 1234}})
        .node("10", "KSamplerSelect", {{"sampler_name", "euler"}})
        .node("11", "BasicScheduler",
              {{"model", link("1")}, {"scheduler", "simple"}, {"steps", 28}, {"denoise", 1.0}})
        .node("12", "EmptySD3LatentImage", {{"width", 1024}, {"height", 1024}, {"batch_size", 2}})
        .node("13", "SamplerCustomAdvanced",
              {{"noise", link("9")},
               {"guider", link("7")},
               {"sampler", link("10")},
               {"sigmas", link("11")},
               {"latent_image", link("12")}})
        .node("14", "VAEDecode", {{"samples", link("13")}, {"vae", link("3")}})
        .node("15", "SaveImage", {{"filename_prefix", "flux"}, {"images", link("14")}});
    return {b.prompt(), {}, {}};
}

// A picture through a resize into the starting latent, and a second encoder
// that feeds no sampler.
Workflow img2img() {
    PromptBuilder b = base();
    // Node 10 feeds the resize and, directly, encoder 13, whose latent nothing reads. The sampler
    // starts from node 12, so the empty latent 4 from base() is left unused too, and its 512x768
    // appears again as the resize target on node 11.
    b.node("10", "LoadImage", {{"image", "photo.png"}}, "Start picture")
        .node("11", "ImageScale",
              {{"image", link("10")},
               {"upscale_method", "lanczos"},
               {"width", 512},
               {"height", 768},
               {"crop", "center"}})
        .node("12", "VAEEncode", {{"pixels", link("11")}, {"vae", link("1", 2)}})
        .node("13", "VAEEncode", {{"pixels", link("10")}, {"vae", link("1", 2)}})
        .node("5", "KSampler", ksampler(link("1"), link("2"), link("3"), link("12"), 0.6))
        .node("6", "VAEDecode", {{"samples", link("5")}, {"vae", link("1", 2)}})
        .node("7", "SaveImage", {{"filename_prefix", "out"}, {"images", link("6")}});
    return {b.prompt(), {}, {}};
}

// The loader's mask output feeds the conditioning; a second loader feeds nothing.
Workflow inpainting() {
    PromptBuilder b = base();
    // Node 9 supplies both picture (slot 0) and mask (slot 1). Node 11 then stands between the
    // encoders and the sampler: its slots 0, 1 and 2 are positive, negative and latent, so the
    // texts are two links away from the sampler instead of one. Node 10 and the base latent 4 have
    // no reader.
    b.node("9", "LoadImage", {{"image", "photo.png"}}, "Picture to edit")
        .node("10", "LoadImage", {{"image", "ref.png"}})
        .node("11", "InpaintModelConditioning",
              {{"positive", link("2")},
               {"negative", link("3")},
               {"vae", link("1", 2)},
               {"pixels", link("9")},
               {"mask", link("9", 1)},
               {"noise_mask", true}})
        .node("5", "KSampler", ksampler(link("1"), link("11"), link("11", 1), link("11", 2)))
        .node("6", "VAEDecode", {{"samples", link("5")}, {"vae", link("1", 2)}})
        .node("7", "SaveImage", {{"filename_prefix", "inpaint"}, {"images", link("6")}});
    return {b.prompt(), {}, {}};
}

// A LoRA whose file is gone, one switched off, a checkpoint named in other
// letter case, and one absent file named by two loaders.
Workflow lora_missing_files() {
    PromptBuilder b;
    // The catalogue lists this checkpoint with a small first letter. The differing letter is
    // Cyrillic, so a comparison that folds only ASCII case would not pair the two names. Nodes 20
    // and 21 both name "absent.gguf", for different kinds of model, and nothing links to either.
    // Node 2 names a LoRA that is not listed, node 3 one that is. Node 3 also mixes an integer 1
    // with 1.0 for its strengths, and node 5 has an empty text.
    b.node("1", "CheckpointLoaderSimple", {{"ckpt_name", "Модель.safetensors"}}, "Base model")
        .node("20", "UNETLoader", {{"unet_name", "absent.gguf"}, {"weight_dtype", "default"}}, "Extra UNet")
        .node("21", "VAELoader", {{"vae_name", "absent.gguf"}})
        .node("2", "LoraLoader",
              {{"model", link("1")},
               {"clip", link("1", 1)},
               {"lora_name", "gone.safetensors"},
               {"strength_model", 0.8},
               {"strength_clip", 0.8}},
              "Detail LoRA")
        .node("3", "LoraLoader",
              {{"model", link("2")},
               {"clip", link("2", 1)},
               {"lora_name", "style.safetensors"},
               {"strength_model", 1},
               {"strength_clip", 1.0}})
        .node("4", "CLIPTextEncode", {{"text", "portrait"}, {"clip", link("3", 1)}})
        .node("5", "CLIPTextEncode", {{"text", ""}, {"clip", link("3", 1)}})
        .node("6", "EmptyLatentImage", {{"width", 512}, {"height", 512}, {"batch_size", 1}})
        .node("7", "KSampler", ksampler(link("3"), link("4"), link("5"), link("6")))
        .node("8", "VAEDecode", {{"samples", link("7")}, {"vae", link("1", 2)}})
        .node("9", "SaveImage", {{"filename_prefix", "lora"}, {"images", link("8")}});
    // Only off_default has content: it names node 3, the second LoRA. That node stays wired into
    // the graph, between node 2 and the encoders and sampler, so its off state is known from this
    // record alone. The other lists are present but empty.
    JsonObject meta{{"promoted", JsonArray{}},     {"missing_types", JsonArray{}},
                    {"warnings", JsonArray{}},     {"toggles", JsonArray{}},
                    {"passthrough", JsonObject{}}, {"off_default", JsonArray{"3"}}};
    return {b.prompt(), {}, meta};
}

// Inputs exposed by "$" titles and by the conversion's promoted list.
Workflow exposed_inputs() {
    // Titles cover a single "$" and a double one with spaces around the word. Node 23 feeds
    // nothing, so only its title and the promoted list point to it. The id "12:3" contains a
    // colon, and its class LatentUpscaleBy has no catalogue entry, so no type or range is declared
    // for scale_by.
    PromptBuilder b = base();
    b.node("14", "PrimitiveInt", {{"value", 42}}, "$Seed")
        .node("5", "KSampler", ksampler(link("1"), link("2"), link("3"), link("4"), 1.0, link("14")))
        .node("12:3", "LatentUpscaleBy",
              {{"samples", link("5")}, {"upscale_method", "nearest-exact"}, {"scale_by", 1.5}}, "Upscale By")
        .node("6", "VAEDecode", {{"samples", link("12:3")}, {"vae", link("1", 2)}})
        .node("7", "SaveImage", {{"filename_prefix", "out"}, {"images", link("6")}})
        .node("23", "PrimitiveString", {{"value", "studio light"}}, "$$ Lighting ");
    // Four different situations: an input of a class the catalogue lacks, an ordinary sampler
    // input with a declared range, a node 99 that is not in the graph, and an input whose node
    // also has a "$" title.
    const JsonArray promoted{
        JsonObject{{"node", "12:3"}, {"input", "scale_by"}}, JsonObject{{"node", "5"}, {"input", "steps"}},
        JsonObject{{"node", "99"}, {"input", "value"}}, JsonObject{{"node", "23"}, {"input", "value"}}};
    // The same list goes in twice, as the separate argument and inside the record, matching what
    // the conversion test passes.
    return {b.prompt(), promoted, {{"promoted", promoted}}};
}

// Units of groups and switches from the conversion record; one names a node
// the graph lacks, and a switched-off step names an absent upscale model.
Workflow toggles() {
    PromptBuilder b = base();
    // The picture goes from 6 through resize 9 and upscale 11 to save 7. Neither the file on node
    // 10 nor the class ImageUpscaleWithModel is in the catalogue.
    b.node("5", "KSampler", ksampler(link("1"), link("2"), link("3"), link("4")))
        .node("6", "VAEDecode", {{"samples", link("5")}, {"vae", link("1", 2)}})
        .node("9", "ImageScale",
              {{"image", link("6")},
               {"upscale_method", "lanczos"},
               {"width", 1024},
               {"height", 1536},
               {"crop", "disabled"}})
        .node("10", "UpscaleModelLoader", {{"model_name", "4x_foolhardy.pth"}}, "Upscaler")
        .node("11", "ImageUpscaleWithModel", {{"upscale_model", link("10")}, {"image", link("9")}})
        .node("7", "SaveImage", {{"filename_prefix", "out"}, {"images", link("11")}});
    // Node 9 belongs to two units, "group:0" and "node:40", and the latter also lists node 40,
    // which the graph does not have. The unit "node:11" is off by default and covers the loader
    // together with the step that uses it.
    const JsonArray units{JsonObject{{"key", "group:0"},
                                     {"label", "Resize"},
                                     {"nodes", JsonArray{"9"}},
                                     {"default", true},
                                     {"via", "group"}},
                          JsonObject{{"key", "node:11"},
                                     {"label", "Upscale"},
                                     {"nodes", JsonArray{"10", "11"}},
                                     {"default", false},
                                     {"via", "switch"}},
                          JsonObject{{"key", "node:40"},
                                     {"label", "Gone"},
                                     {"nodes", JsonArray{"9", "40"}},
                                     {"default", true},
                                     {"via", "optional"}}};
    // For each node, an output slot is paired with the name of an input. Slot 0 of node 11 pairs
    // with "image", which links to node 9, and slot 0 of 9 pairs with its own "image", linked to
    // 6. Node 40 has an entry though it is not in the graph; node 10 has none.
    const JsonObject passthrough{{"9", JsonObject{{"0", "image"}}},
                                 {"40", JsonObject{{"0", "image"}}},
                                 {"11", JsonObject{{"0", "image"}}}};
    return {b.prompt(), {}, {{"toggles", units}, {"passthrough", passthrough}, {"off_default", JsonArray{}}}};
}

// Two base samplers at the same distance feed one composite that a third
// sampler refines: the one on samples_from is the main sampler.
Workflow composite() {
    PromptBuilder b = base();
    // Samplers 5 and 6 are each four links from the save node, through 7, 8 and 9, so distance
    // cannot separate them. They differ in text, in seed and in the composite input they feed: 5
    // with the castle goes to samples_to, 6 with the dragon to samples_from. The three samplers
    // have seeds 1, 2 and 3, which makes the values in the schema traceable to one node.
    b.node("20", "CLIPTextEncode", {{"text", "a castle"}, {"clip", link("1", 1)}}, "Background")
        .node("21", "CLIPTextEncode", {{"text", "a dragon"}, {"clip", link("1", 1)}}, "Subject")
        .node("5", "KSampler", ksampler(link("1"), link("20"), link("3"), link("4"), 1.0, 1))
        .node("6", "KSampler", ksampler(link("1"), link("21"), link("3"), link("4"), 1.0, 2))
        .node("7", "LatentComposite",
              {{"samples_to", link("5")}, {"samples_from", link("6")}, {"x", 0}, {"y", 0}, {"feather", 0}})
        .node("8", "KSampler", ksampler(link("1"), link("2"), link("3"), link("7"), 0.5, 3))
        .node("9", "VAEDecode", {{"samples", link("8")}, {"vae", link("1", 2)}})
        .node("10", "SaveImage", {{"filename_prefix", "composite"}, {"images", link("9")}});
    return {b.prompt(), {}, {}};
}

// The name is both the test's suffix and the golden file's stem, so it must be unique and use only
// characters GoogleTest accepts in test names. The graph is kept as a function and built when the
// test runs, not when it is registered.
struct GoldenCase {
    std::string name;
    std::function<Workflow()> build;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GoldenCase. Without it, a parameter would be printed as raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << c.name;
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, SchemaMatchesFile) {
    // Kept in a local because analyze receives pointers to its promoted list and record, which
    // must live through the call.
    const Workflow w = GetParam().build();
    EXPECT_TRUE(matches_golden(GetParam().name, analyze(w.prompt, catalogue(), &w.promoted, &w.meta)));
}

// A case appears as Analyze/Golden.SchemaMatchesFile/txt2img, which can be used as a filter. A new
// graph needs an entry here and a golden file of the same name; until that file exists the test
// fails and writes the actual schema.
INSTANTIATE_TEST_SUITE_P(Analyze, Golden,
                         ::testing::Values(GoldenCase{"txt2img", txt2img}, GoldenCase{"two_pass", two_pass},
                                           GoldenCase{"custom_sampler", custom_sampler},
                                           GoldenCase{"img2img", img2img},
                                           GoldenCase{"inpainting", inpainting},
                                           GoldenCase{"lora_missing_files", lora_missing_files},
                                           GoldenCase{"exposed_inputs", exposed_inputs},
                                           GoldenCase{"toggles", toggles},
                                           GoldenCase{"composite", composite}),
                         [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace velmora::analyze::testing
