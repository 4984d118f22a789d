/*
 * Runs analyze() on small hand-built node graphs and checks the schema it returns: outputs,
 * parameters, warnings, image slots and missing model files. Most tests take the graph from
 * pipeline(), which stops at the decoder, then add nodes or give an existing id again to redefine
 * that node. The second argument describes the node classes; tests that need an unusual class add
 * it to their own copy of the catalogue. Some results depend on a path to an image output, others
 * on a node merely being in the graph, so it matters which links a test leaves out.
 */
#include <gtest/gtest.h>

#include "workflows/analyze/analyze.hpp"
#include "workflows/analyze/builders.hpp"

namespace velmora::analyze::testing {
namespace {

std::vector<std::string> texts(const Json& arr) {
    std::vector<std::string> out;
    for (const Json& v : arr.as_array()) out.emplace_back(v.as_string());
    return out;
}

// Keeps the order of the schema, so comparing the result with a list also checks the order in
// which parameters are presented.
std::vector<std::string> param_keys(const JsonObject& schema) {
    std::vector<std::string> out;
    for (const Json& p : schema.at("params").as_array()) out.emplace_back(p.at("key").as_string());
    return out;
}

// The pointer leads into `schema` and is valid only as long as that object lives. A temporary may
// be passed only when the result is used within the same expression. Null means that there is no
// such parameter.
const JsonObject* param(const JsonObject& schema, std::string_view key) {
    for (const Json& p : schema.at("params").as_array()) {
        if (p.at("key").as_string() == key) return &p.as_object();
    }
    return nullptr;
}

// Checkpoint, encoders, latent, sampler and decoder, without any output node.
PromptBuilder pipeline() {
    // The checkpoint node has several outputs, picked by the second argument of link(): none for
    // the model, 1 for the text encoder, 2 for the VAE. Ids 1 to 6 are taken, and tests attach
    // their output node to node 6.
    PromptBuilder b;
    b.node("1", "CheckpointLoaderSimple", {{"ckpt_name", "sd15.safetensors"}})
        .node("2", "CLIPTextEncode", {{"text", "a cat"}, {"clip", link("1", 1)}})
        .node("3", "CLIPTextEncode", {{"text", "ugly"}, {"clip", link("1", 1)}})
        .node("4", "EmptyLatentImage", {{"width", 512}, {"height", 512}, {"batch_size", 1}})
        .node("5", "KSampler",
              {{"seed", 1},
               {"steps", 20},
               {"cfg", 7},
               {"sampler_name", "euler"},
               {"scheduler", "normal"},
               {"denoise", 1},
               {"model", link("1")},
               {"positive", link("2")},
               {"negative", link("3")},
               {"latent_image", link("4")}})
        .node("6", "VAEDecode", {{"samples", link("5")}, {"vae", link("1", 2)}});
    return b;
}

struct OutputCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> outputs;  // node id, class
    std::vector<std::string> chosen;
};
// gtest finds this by its name and argument type and prints the case name on a failure instead of
// the raw bytes of the struct.
void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class Outputs : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Outputs, PreferSaveThenNonPreview) {
    JsonObject info = catalogue();
    // Two output classes outside the usual ones: ImageSink takes pictures but is neither a save
    // nor a preview node, and Counter is an output node without an images input.
    info["ImageSink"] =
        parse(R"({"input": {"required": {"images": ["IMAGE"]}}, "output": [], "output_node": true})");
    info["Counter"] =
        parse(R"({"input": {"required": {"value": ["INT"]}}, "output": [], "output_node": true})");
    PromptBuilder b = pipeline();
    for (const auto& [id, cls] : GetParam().outputs) {
        b.node(id, cls,
               cls == "Counter" ? JsonObject{{"value", link("5")}} : JsonObject{{"images", link("6")}});
    }
    const JsonObject schema = analyze(b.prompt(), info);
    // Save nodes win over previews, and so does another node that takes images. Previews are
    // chosen, all of them, only when nothing better exists. Counter is not chosen for lack of an
    // images input, and UnknownSave is not because the catalogue does not list it, whatever its
    // name suggests.
    EXPECT_EQ(texts(schema.at("outputs")), GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Analyze, Outputs,
    ::testing::Values(OutputCase{"save_over_preview", {{"7", "PreviewImage"}, {"8", "SaveImage"}}, {"8"}},
                      OutputCase{"all_previews", {{"7", "PreviewImage"}, {"8", "PreviewImage"}}, {"7", "8"}},
                      OutputCase{
                          "non_preview_over_preview", {{"7", "PreviewImage"}, {"8", "ImageSink"}}, {"8"}},
                      OutputCase{"no_images_input", {{"7", "Counter"}}, {}},
                      OutputCase{"unknown_class", {{"7", "UnknownSave"}}, {}}),
    [](const auto& i) { return i.param.name; });

// With no output to start from, no sampler is found, so its steps, cfg and prompts are not
// offered. Size, batch and model are still collected from the nodes themselves. The seed parameter
// targets the unconnected noise node 9, not the seed of sampler node 5.
TEST(Analyze, WithoutOutputsKeepsEverythingButSamplerControls) {
    PromptBuilder b = pipeline();
    b.node("9", "RandomNoise", {{"noise_seed", 5}});
    const JsonObject schema = analyze(b.prompt(), catalogue());
    EXPECT_EQ(param_keys(schema), (std::vector<std::string>{"seed", "width", "height", "batch", "model"}));
    EXPECT_EQ(dumps_compact(param(schema, "seed")->at("targets")), R"([["9","noise_seed"]])");
    EXPECT_EQ(dumps_compact(schema.at("warnings")), R"(["No sampler found upstream of an image output"])");
    EXPECT_TRUE(schema.at("loras").at("anchor").is_null());
}

TEST(Analyze, SamplerWithoutTextWarns) {
    PromptBuilder b = pipeline();
    // The text input is now a link to the checkpoint node, which holds no text. Nothing can be
    // offered as the prompt, so "negative" comes first in the list and a warning says why.
    b.node("2", "CLIPTextEncode", {{"text", link("1", 1)}, {"clip", link("1", 1)}})
        .node("7", "SaveImage", {{"images", link("6")}});
    const JsonObject schema = analyze(b.prompt(), catalogue());
    EXPECT_EQ(param_keys(schema).front(), "negative");
    EXPECT_EQ(dumps_compact(schema.at("warnings")),
              R"(["Could not find the prompt text feeding the sampler"])");
}

// Node 2 feeds both the positive and the negative input. Its text is offered once, as the prompt,
// since two parameters would write to the same field.
TEST(Analyze, TextOnBothSidesBelongsToPrompt) {
    PromptBuilder b = pipeline();
    b.node("5", "KSampler",
           {{"seed", 1},
            {"model", link("1")},
            {"positive", link("2")},
            {"negative", link("2")},
            {"latent_image", link("4")}})
        .node("7", "SaveImage", {{"images", link("6")}});
    const JsonObject schema = analyze(b.prompt(), catalogue());
    ASSERT_TRUE(param(schema, "prompt"));
    EXPECT_FALSE(param(schema, "negative"));
}

// One dangling link upstream of the sampler's conditioning: the graph is still
// analysed, and the link simply leads nowhere.
TEST(Analyze, DanglingLinkUpstreamStillAnalyses) {
    PromptBuilder b = pipeline();
    // Node 404 does not exist. The walk goes on through the second input to node 2, so the prompt
    // is still found and no warning is raised.
    b.node("8", "ConditioningCombine", {{"conditioning_1", link("404")}, {"conditioning_2", link("2")}})
        .node("5", "KSampler",
              {{"seed", 1},
               {"model", link("1")},
               {"positive", link("8")},
               {"negative", link("3")},
               {"latent_image", link("4")}})
        .node("7", "SaveImage", {{"images", link("6")}});
    const JsonObject schema = analyze(b.prompt(), catalogue());
    EXPECT_EQ(dumps_compact(param(schema, "prompt")->at("targets")), R"([["2","text"]])");
    EXPECT_TRUE(schema.at("warnings").as_array().empty());
}

// Node 9 is linked to nothing, yet a missing class_type or missing inputs in it rejects the whole
// prompt with GraphError. No partial schema is returned.
TEST(Analyze, MalformedPromptFailsWholly) {
    JsonObject no_class = pipeline().prompt();
    no_class["9"] = JsonObject{{"inputs", JsonObject{}}};
    EXPECT_THROW(analyze(no_class, catalogue()), GraphError);
    JsonObject no_inputs = pipeline().prompt();
    no_inputs["9"] = JsonObject{{"class_type", "SaveImage"}};
    EXPECT_THROW(analyze(no_inputs, catalogue()), GraphError);
}

TEST(Analyze, LeavesItsArgumentsUnchanged) {
    PromptBuilder b = pipeline();
    b.node("7", "SaveImage", {{"images", link("6")}});
    const JsonObject prompt = b.prompt();
    // Both parts of the metadata name node 6, so the call has a toggle and a passthrough to work
    // on. Comparing the dumps also catches a change in key order.
    const JsonObject meta{
        {"toggles", JsonArray{JsonObject{{"key", "node:6"}, {"nodes", JsonArray{"6"}}, {"default", true}}}},
        {"passthrough", JsonObject{{"6", JsonObject{{"0", "samples"}}}}}};
    const std::string before = dumps(prompt) + dumps(meta);
    (void)analyze(prompt, catalogue(), nullptr, &meta);
    EXPECT_EQ(dumps(prompt) + dumps(meta), before);
}

// The checkpoint name comes in over a link, so the loader has no literal value that a parameter
// could replace. The file name in the string node is not followed back.
TEST(Analyze, LinkedCheckpointNameIsNoModel) {
    PromptBuilder b = pipeline();
    b.node("9", "PrimitiveString", {{"value", "sd15.safetensors"}})
        .node("1", "CheckpointLoaderSimple", {{"ckpt_name", link("9")}});
    EXPECT_FALSE(param(analyze(b.prompt(), catalogue()), "model"));
}

// LoadImage -> VAEEncode -> KSampler, analysed against catalogues with and
// without the classes that replacing the encoder needs.
TEST(Analyze, SlotLatentsNeedImageSizeAndEmptyLatent) {
    PromptBuilder b = pipeline();
    b.node("10", "LoadImage", {{"image", "photo.png"}})
        .node("11", "VAEEncode", {{"pixels", link("10")}, {"vae", link("1", 2)}})
        .node("5", "KSampler",
              {{"seed", 1},
               {"model", link("1")},
               {"positive", link("2")},
               {"negative", link("3")},
               {"latent_image", link("11")}})
        .node("7", "SaveImage", {{"images", link("6")}});
    EXPECT_EQ(dumps_compact(analyze(b.prompt(), catalogue()).at("images").at(0).at("latent")), R"(["11"])");
    // Each class is left out in turn, which shows that the lack of either one is enough to empty
    // the list. The picture still feeds the sampler through the encoder, so the kind remains
    // "img2img".
    for (std::string_view lacking : {"GetImageSize", "EmptyLatentImage"}) {
        const JsonObject schema = analyze(b.prompt(), catalogue_without({lacking}));
        EXPECT_EQ(dumps_compact(schema.at("images").at(0).at("latent")), "[]") << lacking;
        EXPECT_EQ(schema.at("kind"), "img2img");
    }
}

// Node 11 is not linked on to the sampler, which still takes its latent from node 4. The mask
// loader therefore decides the kind by being in the graph, not by reaching the output. Its label
// is the class name because the node has no title.
TEST(Analyze, MaskLoaderMakesInpaint) {
    PromptBuilder b = pipeline();
    b.node("10", "LoadImageMask", {{"image", "mask.png"}, {"channel", "alpha"}})
        .node("11", "SetLatentNoiseMask", {{"samples", link("4")}, {"mask", link("10")}})
        .node("7", "SaveImage", {{"images", link("6")}});
    const JsonObject schema = analyze(b.prompt(), catalogue());
    EXPECT_EQ(schema.at("kind"), "inpaint");
    EXPECT_EQ(dumps_compact(schema.at("images")),
              R"([{"key":"image:10","node":"10","label":"LoadImageMask","mask":true,"latent":[]}])");
}

TEST(Analyze, UploadOptionMakesASlot) {
    JsonObject info = catalogue();
    // The class name means nothing to the analysis; the image_upload option of its input is what
    // makes the slot. The title given to the node below becomes the label.
    info["MyLoader"] = parse(
        R"({"input": {"required": {"image": [["a.png"], {"image_upload": true}]}}, "output": ["IMAGE"]})");
    PromptBuilder b = pipeline();
    b.node("10", "MyLoader", {{"image", "a.png"}}, "Reference")
        .node("11", "ImageScale", {{"image", link("10")}})
        .node("7", "SaveImage", {{"images", link("6")}});
    EXPECT_EQ(dumps_compact(analyze(b.prompt(), info).at("images")),
              R"([{"key":"image:10","node":"10","label":"Reference","mask":false,"latent":[]}])");
}

struct MissingCase {
    std::string name;
    std::string spec;
    Json value;
    std::string input;
    bool missing;
};
void PrintTo(const MissingCase& c, std::ostream* os) {
    *os << c.name;
}

class MissingModels : public ::testing::TestWithParam<MissingCase> {};

// Node 9 is linked to nothing, so model files are checked wherever they stand in the graph. A
// missing file has to appear twice, in missing_models and as a parameter such as "fix:9.model"
// that lets the user pick another one; a file that is present appears in neither.
TEST_P(MissingModels, ReportsUnlistedModelFiles) {
    const auto& c = GetParam();
    JsonObject info = catalogue();
    info["Loader"] = JsonObject{{"input", JsonObject{{"required", JsonObject{{c.input, parse(c.spec)}}}}}};
    PromptBuilder b = pipeline();
    b.node("9", "Loader", {{c.input, c.value}});
    const JsonObject schema = analyze(b.prompt(), info);
    EXPECT_EQ(schema.at("missing_models").as_array().size(), c.missing ? 1u : 0u);
    EXPECT_EQ(param(schema, "fix:9." + c.input) != nullptr, c.missing);
}

// Names are compared without regard to case, beyond ASCII too, or to the kind of slash:
// "sd\a.SAFETENSORS" matches "SD/A.safetensors". An empty choice list still is a list, so the file
// counts as missing, while a plain "STRING" input has no list to check against. Other suffixes,
// inputs called image and values that are not text are not reported.
INSTANTIATE_TEST_SUITE_P(
    Analyze, MissingModels,
    ::testing::Values(
        MissingCase{"unlisted", R"([["a.safetensors"]])", "b.safetensors", "model", true},
        MissingCase{"listed", R"([["a.safetensors"]])", "a.safetensors", "model", false},
        MissingCase{"backslash_and_case", R"([["SD/A.safetensors"]])", "sd\\a.SAFETENSORS", "model", false},
        MissingCase{"unicode_case", R"([["модель.safetensors"]])", "МОДЕЛЬ.safetensors", "model", false},
        MissingCase{"number_choice_text", R"([[1, "a.pt"]])", "1", "model", false},
        MissingCase{"suffix_any_case", R"([["a.pt"]])", "b.GGUF", "model", true},
        MissingCase{"not_a_model_suffix", R"([["a.safetensors"]])", "b.png", "model", false},
        MissingCase{"image_input_never", R"([["a.safetensors"]])", "b.safetensors", "image", false},
        MissingCase{"no_choice_list", R"(["STRING"])", "b.safetensors", "model", false},
        MissingCase{"empty_choice_list", R"([[]])", "b.safetensors", "model", true},
        MissingCase{"not_a_text", R"([["a.safetensors"]])", 3, "model", false}),
    [](const auto& i) { return i.param.name; });

// `default_` is the toggle's default as it would stand in the metadata. A string in it marks the
// case where the key is left out altogether.
struct ToggleCase {
    std::string name;
    Json default_;
    bool optional;
};
void PrintTo(const ToggleCase& c, std::ostream* os) {
    *os << c.name;
}

class ToggleDefault : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(ToggleDefault, SwitchedOffStepMakesMissingFileOptional) {
    PromptBuilder b = pipeline();
    b.node("9", "VAELoader", {{"vae_name", "gone.safetensors"}});
    JsonObject unit{{"key", "node:9"}, {"label", "VAE"}, {"nodes", JsonArray{"9"}}, {"via", "optional"}};
    if (!GetParam().default_.is_string()) unit["default"] = GetParam().default_;
    const JsonObject meta{{"toggles", JsonArray{unit}}};
    const JsonObject schema = analyze(b.prompt(), catalogue(), nullptr, &meta);
    // The file is reported in every case; only the mark differs. The key is absent, not false, for
    // a step that is switched on, hence the test for its presence. false, null, 0, 0.0 and a
    // missing default count as off, true and 1 as on.
    EXPECT_EQ(schema.at("missing_models").at(0).as_object().contains("optional"), GetParam().optional);
}

INSTANTIATE_TEST_SUITE_P(Analyze, ToggleDefault,
                         ::testing::Values(ToggleCase{"on", true, false}, ToggleCase{"off", false, true},
                                           ToggleCase{"null", nullptr, true}, ToggleCase{"zero", 0, true},
                                           ToggleCase{"zero_float", 0.0, true},
                                           ToggleCase{"absent", "absent", true}, ToggleCase{"one", 1, false}),
                         [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace velmora::analyze::testing
