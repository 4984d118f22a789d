/*
 * Checks that a file name alone decides whether a file is a preprocessor and which relative path
 * it is stored under, and that the table of known names is well formed. Each row runs one name
 * through both functions, since a name may be placed under custom without being recognised.
 */
#include "model_paths/preprocessor_names.hpp"

#include <gtest/gtest.h>

namespace velmora::model_paths {
namespace {

struct NameCase {
    std::string_view name, file;
    bool preprocessor;
    std::string_view subpath;
};

class PreprocessorName : public ::testing::TestWithParam<NameCase> {};

TEST_P(PreprocessorName, RecognisesAndPlaces) {
    EXPECT_EQ(is_preprocessor_filename(GetParam().file), GetParam().preprocessor);
    EXPECT_EQ(preprocessor_subpath(GetParam().file), GetParam().subpath);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PreprocessorName,
    ::testing::Values(
        NameCase{"windows_path_known", R"(C:\dl\controlnetHED.PTH)", true, "lllyasviel/Annotators/controlnetHED.PTH"},
        NameCase{"known_without_keyword", "netG.pth", true, "lllyasviel/Annotators/netG.pth"},
        NameCase{"keyword_anywhere", "my_openpose_v2.bin", true, "custom/my_openpose_v2.bin"},
        NameCase{"folder_is_not_the_name", "depth_anything/model.safetensors", false, "custom/model.safetensors"},
        NameCase{"capitals_kept", "dl/Depth_Anything_V2_Vitl.pth", true,
                 "depth-anything/Depth-Anything-V2-Large/Depth_Anything_V2_Vitl.pth"},
        NameCase{"unknown_custom", "my_depth.pth", false, "custom/my_depth.pth"},
        NameCase{"pose_torchscript", "dw-ll_ucoco_384_bs5.torchscript.pt", true,
                 "hr16/DWPose-TorchScript-BatchSize5/dw-ll_ucoco_384_bs5.torchscript.pt"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(PreprocessorTables, KeysAreLowerCaseAndUnique) {
    for (std::size_t i = 0; i < KNOWN_PREPROCESSOR_REPOS.size(); ++i) {
        const auto key = KNOWN_PREPROCESSOR_REPOS[i].first;
        for (char c : key) EXPECT_FALSE(c >= 'A' && c <= 'Z') << key;
        // Starting at i + 1 compares each pair once and never a key with itself.
        for (std::size_t j = i + 1; j < KNOWN_PREPROCESSOR_REPOS.size(); ++j)
            EXPECT_NE(key, KNOWN_PREPROCESSOR_REPOS[j].first);
    }
}

}  // namespace
}  // namespace velmora::model_paths
