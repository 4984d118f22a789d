// UI workflows converted and then analysed, as the workflow registry does:
// the schema's toggles and passthrough come from the conversion record.
#include <gtest/gtest.h>

#include "comfy/convert/convert.hpp"
#include "workflows/analyze/analyze.hpp"
#include "workflows/analyze/builders.hpp"

#include <fstream>
#include <sstream>

namespace velmora::analyze::testing {
namespace {

// The shared catalogue plus the classes and files the conversion's workflows use.
JsonObject engine_catalogue() {
    // A copy, so the entries replaced and added below do not reach tests that use the shared
    // catalogue.
    JsonObject info = catalogue();
    // Replaces the whole entry, so the shared checkpoint names are gone and only these two files
    // are listed.
    info["CheckpointLoaderSimple"] =
        parse(R"({"input": {"required": {"ckpt_name": [["a.safetensors", "b.safetensors"]]}},
                                              "output": ["MODEL", "CLIP", "VAE"], "display_name": "Load Checkpoint"})");
    // Changes just the file list and keeps the other LoraLoader inputs. The outer array is the
    // input's description, the inner one its choices.
    info["LoraLoader"].as_object()["input"].as_object()["required"].as_object()["lora_name"] =
        parse(R"([["x.safetensors"]])");
    info["ImageBlend"] =
        parse(R"({"input": {"required": {"image1": ["IMAGE"], "image2": ["IMAGE"], "blend_factor": ["FLOAT"]},
                                             "optional": {"mask": ["MASK"]}}, "output": ["IMAGE", "MASK"]})");
    info["ImageReroutePlus"] = parse(R"({"input": {"required": {"image": ["IMAGE"]}}, "output": ["IMAGE"]})");
    return info;
}

JsonObject read_workflow(const std::string& name) {
    // Binary mode keeps the stored bytes as they are, without newline translation.
    std::ifstream in(std::string(CONVERT_GOLDEN_DIR) + "/" + name + ".workflow.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str()).as_object();
}

class ConvertThenAnalyze : public ::testing::TestWithParam<std::string> {};

TEST_P(ConvertThenAnalyze, SchemaMatchesFile) {
    const JsonObject info = engine_catalogue();
    // Conversion and analysis get the same catalogue, so both see the same classes and files. The
    // record stays in scope while analyze uses its promoted list.
    const auto [prompt, record] = convert::ui_to_api(read_workflow(GetParam()), info);
    const JsonObject schema = analyze(prompt, info, record.at("promoted").if_array(), &record);
    EXPECT_TRUE(matches_golden("convert_" + GetParam(), schema));
}

// "basic" reads basic.workflow.json and is compared with convert_basic.json; the prefix keeps
// these files apart from the hand-built graphs.
INSTANTIATE_TEST_SUITE_P(Analyze, ConvertThenAnalyze, ::testing::Values("basic", "subgraphs", "switches"),
                         [](const auto& i) { return i.param; });

}  // namespace
}  // namespace velmora::analyze::testing
