/*
 * Covers the choice of a preprocessor class for a control type, the agreement of the tables behind
 * that choice, and the search for weights on disk. Choosing starts from the requested class,
 * checks it against the type's options and the engine's nodes, and otherwise falls back along the
 * options. Weights are looked for either in a given folder or in the Hugging Face hub cache, which
 * the fixture moves into a temporary directory through HF_HUB_CACHE.
 */
#include "controls/preprocessors.hpp"
#include "model_paths/hub_cache.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace velmora::controls {
namespace {

using Types = std::optional<catalog::NodeTypes>;

// One call of resolve_preprocessor and its expected result. The inputs are JSON text, so their
// order and number form are checked too.
struct ResolveRow {
    const char* name;
    const char* ctype;
    // Null and an empty string both mean that no class was chosen, as the depth_default and
    // canny_builtin rows show.
    Json custom;
    Types node_types;
    const char* cls;  // nullptr: none
    const char* inputs;
};

class Resolve : public ::testing::TestWithParam<ResolveRow> {};

TEST_P(Resolve, Row) {
    const ResolveRow& r = GetParam();
    const auto got = resolve_preprocessor(r.ctype, r.custom, r.node_types);
    // Returns early because there is no result to dereference; the row's inputs are not looked at.
    if (!r.cls) {
        EXPECT_FALSE(got.has_value());
        return;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->cls, r.cls);
    EXPECT_EQ(dumps(got->inputs), r.inputs);
}

// Holds no value, so there is no catalogue to check against and each class is accepted. The
// empty_node_types row passes an empty set instead, which rules out all of them.
const Types ALL;
const Types ZOE_AND_V2 = catalog::NodeTypes{"Zoe-DepthMapPreprocessor", "DepthAnythingV2Preprocessor"};
const Types V2_ONLY = catalog::NodeTypes{"DepthAnythingV2Preprocessor"};
const Types AUX_CANNY = catalog::NodeTypes{"CannyEdgePreprocessor"};

// A chosen class is used only if it belongs to the type and the engine has it. In chosen_missing,
// Zoe is not among the nodes, so depth gets its default; in chosen_of_other_type, HEDPreprocessor
// is no depth option. In canny_aux_fallback the default Canny is absent, so the next option is
// taken with its own thresholds, 100 and 200 instead of 0.15 and 0.35. For tile a choice changes
// nothing: the result stays empty.
INSTANTIATE_TEST_SUITE_P(
    Rows, Resolve,
    ::testing::Values(
        ResolveRow{"depth_default", "depth", nullptr, ALL, "DepthAnythingV2Preprocessor",
                   R"({"ckpt_name": "depth_anything_v2_vitl.pth", "resolution": 1024})"},
        ResolveRow{"chosen_available", "depth", "Zoe-DepthMapPreprocessor", ZOE_AND_V2, "Zoe-DepthMapPreprocessor",
                   R"({"resolution": 1024})"},
        ResolveRow{"chosen_missing", "depth", "Zoe-DepthMapPreprocessor", V2_ONLY, "DepthAnythingV2Preprocessor",
                   R"({"ckpt_name": "depth_anything_v2_vitl.pth", "resolution": 1024})"},
        ResolveRow{"chosen_of_other_type", "depth", "HEDPreprocessor", ALL, "DepthAnythingV2Preprocessor",
                   R"({"ckpt_name": "depth_anything_v2_vitl.pth", "resolution": 1024})"},
        ResolveRow{"canny_aux_fallback", "canny", nullptr, AUX_CANNY, "CannyEdgePreprocessor",
                   R"({"low_threshold": 100, "high_threshold": 200, "resolution": 1024})"},
        ResolveRow{"canny_builtin", "canny", "", ALL, "Canny", R"({"low_threshold": 0.15, "high_threshold": 0.35})"},
        ResolveRow{"midas_two_pi", "depth", "MiDaS-DepthMapPreprocessor", ALL, "MiDaS-DepthMapPreprocessor",
                   R"({"a": 6.283185307179586, "bg_threshold": 0.1, "resolution": 1024})"},
        ResolveRow{"tile", "tile", "Canny", ALL, nullptr, ""},
        ResolveRow{"color", "color", nullptr, ALL, nullptr, ""},
        ResolveRow{"reference", "reference", nullptr, ALL, nullptr, ""},
        ResolveRow{"style_ref", "style_ref", nullptr, ALL, nullptr, ""},
        ResolveRow{"unknown", "blur", nullptr, ALL, nullptr, ""},
        ResolveRow{"empty_node_types", "depth", nullptr, catalog::NodeTypes{}, nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Preprocessors, TablesAgree) {
    ASSERT_EQ(PREPROCESS().size(), 7u);
    std::size_t options = 0;
    for (const auto& [type, list] : PREPROCESSOR_OPTIONS()) options += list.size();
    EXPECT_EQ(options, 16u);
    for (const auto& [type, pre] : PREPROCESS()) {
        const auto* list = options_for(type);
        ASSERT_NE(list, nullptr) << type;
        // The first option of a type has to be its default, with the same inputs, or the two
        // tables would disagree about what runs when nothing is chosen.
        EXPECT_EQ(list->front().cls, pre.cls);
        EXPECT_EQ(dumps(list->front().inputs), dumps(pre.inputs));
    }
    std::size_t files = 0;
    for (const auto& [cls, list] : PREPROCESSOR_FILES()) files += list.size();
    EXPECT_EQ(files, 13u);
}

// Points the hub cache at a temporary folder, so that weights already on the developer's machine
// cannot change the results.
class MissingFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("HF_HUB_CACHE");
        // Copied at once, since the setenv below may invalidate the pointer from getenv. No value
        // records that the variable was unset, which differs from set but empty.
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("HF_HUB_CACHE", (dir_.path() / "hub").c_str(), 1);
    }
    // The environment belongs to the whole process, so the old state has to return before other
    // tests run.
    void TearDown() override {
        if (saved_) ::setenv("HF_HUB_CACHE", saved_->c_str(), 1);
        else ::unsetenv("HF_HUB_CACHE");
    }
    void touch(const std::filesystem::path& p) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    velmora::testing::TempDir dir_;
    std::optional<std::string> saved_;
};

std::vector<std::string> names(const std::vector<catalog::File>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.name);
    return out;
}

TEST_F(MissingFiles, WeightFolder) {
    const auto ckpts = dir_.path() / "ckpts";
    // An unknown class gives an empty list just like a class without weights, so an empty result
    // does not show that the class exists.
    for (const char* cls : {"Canny", "CannyEdgePreprocessor", "ScribblePreprocessor", "LineartStandardPreprocessor",
                            "NoSuchClass"})
        EXPECT_TRUE(preprocessor_missing_files(cls, ckpts).empty()) << cls;
    // Without a weight folder all files of the class are reported, in table order.
    EXPECT_EQ(names(preprocessor_missing_files("DWPreprocessor", std::nullopt)),
              (std::vector<std::string>{"hr16/yolox-onnx/yolox_l.torchscript.pt",
                                        "hr16/DWPose-TorchScript-BatchSize5/dw-ll_ucoco_384_bs5.torchscript.pt"}));
    touch(ckpts / "lllyasviel/Annotators/facenet.pth");
    std::filesystem::create_directories(ckpts / "lllyasviel/Annotators/body_pose_model.pth");  // a folder is no file
    // Of the three files only facenet.pth is there: the body entry is a folder and the hand file
    // was never made.
    EXPECT_EQ(names(preprocessor_missing_files("OpenposePreprocessor", ckpts)),
              (std::vector<std::string>{"lllyasviel/Annotators/body_pose_model.pth",
                                        "lllyasviel/Annotators/hand_pose_model.pth"}));
}

TEST_F(MissingFiles, HubRepository) {
    // A class that loads a whole repository reports it as a single entry with an hf-repo address
    // instead of a list of files.
    const auto missing = preprocessor_missing_files("MiDaS-DepthMapPreprocessor", dir_.path());
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0], (catalog::File{"hf/Intel/dpt-hybrid-midas", "preprocessors",
                                         "hf-repo://Intel/dpt-hybrid-midas", 490000000}));
    // Follows the layout of the hub cache, where each revision has its own folder under snapshots;
    // "abc" plays the revision.
    const auto snap = model_paths::hf_repo_dir("Intel/dpt-hybrid-midas") / "snapshots" / "abc";
    touch(snap / "config.json");
    touch(snap / "model.safetensors");
    // Passing no weight folder shows that the repository is found through the hub cache.
    EXPECT_TRUE(preprocessor_missing_files("MiDaS-DepthMapPreprocessor", std::nullopt).empty());
    // The size stays the same now that the repository is present, so it is not the amount left to
    // download.
    EXPECT_EQ(preprocessor_size("MiDaS-DepthMapPreprocessor"), 490000000);
    // The sizes of the three files add up to 510000000.
    EXPECT_EQ(preprocessor_size("OpenposePreprocessor"), 209000000 + 147000000 + 154000000);
    EXPECT_EQ(preprocessor_size("Canny"), 0);
}

}  // namespace
}  // namespace velmora::controls
