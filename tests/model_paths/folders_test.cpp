/*
 * Checks two readers of a folder map given as JSON: one returns the directories listed under a
 * key, the other works back from a checkpoints entry to the engine's root. Table rows hold the map
 * as text, which map_of turns into an object kept in the test while its address is passed on. A
 * null map, an absent key or a value of the wrong shape gives an empty result.
 */
#include "model_paths/folders.hpp"

#include <gtest/gtest.h>

namespace velmora::model_paths {
namespace {

// Returned by value, so the caller still owns the object after the parsed temporary is gone.
JsonObject map_of(std::string_view json) { return parse(json).as_object(); }

struct DirsCase {
    std::string_view name, map;
    std::vector<std::string> dirs;
};

class FolderDirs : public ::testing::TestWithParam<DirsCase> {};

TEST_P(FolderDirs, ReadsBothForms) {
    const auto m = map_of(GetParam().map);
    EXPECT_EQ(folder_dirs(&m, "checkpoints"), GetParam().dirs);
}

// In engine_pair the first inner list holds the directories and the extensions in the second are
// dropped. Members that are not text are skipped one by one, so 3 and null do not cost the list /a
// and /b.
INSTANTIATE_TEST_SUITE_P(
    Map, FolderDirs,
    ::testing::Values(DirsCase{"plain_list", R"({"checkpoints": ["/a", "/b"]})", {"/a", "/b"}},
                      DirsCase{"engine_pair", R"({"checkpoints": [["/a", "/b"], [".ckpt", ".safetensors"]]})",
                               {"/a", "/b"}},
                      DirsCase{"missing", R"({"loras": ["/l"]})", {}},
                      DirsCase{"not_a_list", R"({"checkpoints": "/a"})", {}},
                      DirsCase{"non_text_members", R"({"checkpoints": ["/a", 3, null, "/b"]})", {"/a", "/b"}},
                      DirsCase{"empty_list", R"({"checkpoints": []})", {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(FolderDirs, NullMapGivesNone) { EXPECT_TRUE(folder_dirs(nullptr, "checkpoints").empty()); }

struct RootCase {
    std::string_view name, map;
    std::optional<std::string> root;
};

class EngineRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(EngineRoot, FindsModelsCheckpoints) {
    const auto m = map_of(GetParam().map);
    const auto root = engine_root(&m);
    // A row without a root expects no value at all, not an empty path.
    if (GetParam().root)
        EXPECT_EQ(root, std::filesystem::path(*GetParam().root));
    else
        EXPECT_FALSE(root);
}

// An entry counts when it ends in models/checkpoints, so /extra/ckpts is passed over although it
// comes first. A trailing slash is ignored, but letter case is not.
INSTANTIATE_TEST_SUITE_P(
    Map, EngineRoot,
    ::testing::Values(
        RootCase{"extra_dir_first", R"({"checkpoints": ["/extra/ckpts", "/e/ComfyUI/models/checkpoints"]})",
                 "/e/ComfyUI"},
        RootCase{"trailing_slash", R"({"checkpoints": [["/e/C/models/checkpoints/"], [".ckpt"]]})", "/e/C"},
        RootCase{"capital_models", R"({"checkpoints": ["/e/C/Models/checkpoints"]})", std::nullopt},
        RootCase{"capital_checkpoints", R"({"checkpoints": ["/e/C/models/Checkpoints"]})", std::nullopt},
        RootCase{"no_checkpoints", R"({"loras": ["/e/C/models/loras"]})", std::nullopt}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(EngineRoot, NullMapGivesNone) { EXPECT_FALSE(engine_root(nullptr)); }

// Order matters here: putting a folder ahead of loras or after upscale_models breaks these checks.
TEST(Folders, NineEngineFoldersInOrder) {
    EXPECT_EQ(FOLDERS.front(), "checkpoints");
    EXPECT_EQ(FOLDERS[2], "loras");
    EXPECT_EQ(FOLDERS.back(), "upscale_models");
}

}  // namespace
}  // namespace velmora::model_paths
