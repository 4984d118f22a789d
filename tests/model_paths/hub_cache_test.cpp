/*
 * Checks where the Hugging Face cache is looked for, when a repository in it counts as installed,
 * and where the preprocessor folder lies. The tests steer the lookup through environment
 * variables, so these must be set before the path functions are called. The installation tests
 * build a small cache tree in a temporary directory and then ask about it.
 */
#include "model_paths/hub_cache.hpp"

#include "support/test_env.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace velmora::model_paths {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;

// An output stream does not create missing folders and would fail without a sound, so the parents
// are made first.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

TEST(HubDir, HubCacheWinsOverHome) {
    ScopedEnv env;
    env.set("HF_HUB_CACHE", "/c/hub-cache");
    env.set("HF_HOME", "/h");
    EXPECT_EQ(hf_hub_dir(), fs::path("/c/hub-cache"));
}

TEST(HubDir, EmptyHubCacheCountsAsUnset) {
    ScopedEnv env;
    // An empty value falls through to HF_HOME. That path gains a hub folder, giving /h/hub, while
    // HF_HUB_CACHE is used as it stands.
    env.set("HF_HUB_CACHE", "");
    env.set("HF_HOME", "/h");
    EXPECT_EQ(hf_hub_dir(), fs::path("/h/hub"));
}

TEST(HubDir, HomeFolderWhenNothingSet) {
    ScopedEnv env;
    env.unset("HF_HUB_CACHE");
    env.unset("HF_HOME");
    env.set("HOME", "/home/u");
    EXPECT_EQ(hf_hub_dir(), fs::path("/home/u/.cache/huggingface/hub"));
}

TEST(HubDir, RepoFolderName) {
    ScopedEnv env;
    env.set("HF_HUB_CACHE", "/c");
    // The slash between owner and name becomes two dashes, which keeps the repository in a single
    // folder.
    EXPECT_EQ(hf_repo_dir("Intel/zoedepth-nyu-kitti"), fs::path("/c/models--Intel--zoedepth-nyu-kitti"));
}

struct SnapshotCase {
    std::string_view name;
    std::vector<std::string> files;  // below snapshots/
    bool installed;
};

class RepoInstalled : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(RepoInstalled, NeedsConfigAndWeightsInOneSnapshot) {
    TempDir tmp;
    ScopedEnv env;
    env.set("HF_HUB_CACHE", tmp.path().string());
    const auto snaps = hf_repo_dir("Intel/dpt-hybrid-midas") / "snapshots";
    fs::create_directories(snaps);
    for (const auto& f : GetParam().files) touch(snaps / f);
    EXPECT_EQ(hf_repo_installed("Intel/dpt-hybrid-midas"), GetParam().installed);
}

// Config and weights must lie in the same folder below snapshots: split_over_two has both but
// fails, while second_complete passes although r1 lacks weights. An index file alone is enough to
// count as weights. Files placed directly in snapshots belong to no snapshot.
INSTANTIATE_TEST_SUITE_P(
    Hub, RepoInstalled,
    ::testing::Values(SnapshotCase{"index_only", {"r1/config.json", "r1/model.safetensors.index.json"}, true},
                      SnapshotCase{"torch_weights", {"r1/config.json", "r1/pytorch_model.bin"}, true},
                      SnapshotCase{"no_config", {"r1/model.safetensors"}, false},
                      SnapshotCase{"split_over_two", {"r1/config.json", "r2/model.safetensors"}, false},
                      SnapshotCase{"file_in_snapshots", {"config.json", "model.safetensors"}, false},
                      SnapshotCase{"second_complete", {"r1/config.json", "r2/config.json", "r2/model.safetensors"},
                                   true}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(RepoInstalledLinks, SnapshotFilesLinkedIntoBlobs) {
    TempDir tmp;
    ScopedEnv env;
    env.set("HF_HUB_CACHE", tmp.path().string());
    const auto repo = hf_repo_dir(DEPTH_ANYTHING_V1_LARGE_REPO);
    touch(repo / "blobs" / "aaa");
    touch(repo / "blobs" / "bbb");
    fs::create_directories(repo / "snapshots" / "r1");
    // The target is resolved from the link's own folder, so two steps up from snapshots/r1 reach
    // the repository and then blobs/aaa. Creating a link does not check its target; a wrong depth
    // would leave it dangling.
    fs::create_symlink("../../blobs/aaa", repo / "snapshots" / "r1" / "config.json");
    fs::create_symlink("../../blobs/bbb", repo / "snapshots" / "r1" / "model.safetensors");
    EXPECT_TRUE(hf_repo_installed(DEPTH_ANYTHING_V1_LARGE_REPO));
}

TEST(RepoInstalledLinks, MissingRepository) {
    TempDir tmp;
    ScopedEnv env;
    env.set("HF_HUB_CACHE", tmp.path().string());
    // The cache folder exists but the repository does not, which must give false and not an
    // exception.
    EXPECT_FALSE(hf_repo_installed("Intel/zoedepth-nyu-kitti"));
}

TEST(PreprocessorsDir, BelowTheEngineRoot) {
    const auto m = parse(R"({"checkpoints": ["/x/ckpts", "/e/ComfyUI/models/checkpoints"]})").as_object();
    EXPECT_EQ(preprocessors_dir(&m), fs::path("/e/ComfyUI/custom_nodes/comfyui_controlnet_aux/ckpts"));
    // The capital in Models means no engine root is found, so there is nothing to build the path
    // on.
    const auto none = parse(R"({"checkpoints": ["/e/ComfyUI/Models/checkpoints"]})").as_object();
    EXPECT_FALSE(preprocessors_dir(&none));
    EXPECT_FALSE(preprocessors_dir(nullptr));
}

}  // namespace
}  // namespace velmora::model_paths
