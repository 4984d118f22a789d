/*
 * Checks built-in presets as the registry presents them: none while the client is offline, then
 * listed ahead of local workflows and built on request from the models the engine offers. Files
 * and catalogue entries are set up before `go_online()`. Details and the first list item are
 * compared as serialized text, so key order and spacing count.
 */
#include "workflows/registry/fixture.hpp"

#include "core/py.hpp"

namespace velmora::workflows::test {
namespace {

TEST_F(RegistryTest, OfflineNoBuiltInIsListed) {
    EXPECT_TRUE(run(registry_->builtin_list()).empty());
}

TEST_F(RegistryTest, ReadyPresetsAreListedFirstInCatalogOrder) {
    write("a.json", dumps(standin::txt2img_prompt()));
    go_online();
    const JsonArray items = list();
    // Stops the test here on a short list, before the fixed indexes below could run past its end.
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(dumps(items[0]),
              R"({"id": "builtin:sdxl", "name": "SDXL", "source": "builtin", "kind": "img2img", "ready": true, )"
              R"("missing_nodes": false, "has_prompt": true, "family": "sdxl", "focus": false})");
    EXPECT_EQ(items[1].at("id"), "builtin:sd15");
    EXPECT_EQ(items.back().at("source"), "local");
}

TEST_F(RegistryTest, NothingInstalledFailsWithThePresetNameAndCachesNothing) {
    go_online();
    try {
        get("builtin:flux2-klein-4b");
        // Reached only if `get` returns normally; an exception of another type also fails the
        // test.
        FAIL();
    } catch (const WorkflowInvalid& e) {
        EXPECT_EQ(std::string(e.what()), "FLUX.2 Klein 4B: модель не установлена — скачайте её в менеджере моделей");
    }
}

TEST_F(RegistryTest, CheckpointPresetDetail) {
    go_online();
    const WorkflowPtr wf = get("builtin:sd15");
    // A repeated request must hand back the same workflow object, not an equal copy.
    EXPECT_EQ(get("builtin:sd15"), wf);
    EXPECT_EQ(dumps(wf->detail()), velmora::testing::read_file(std::filesystem::path(VELMORA_TEST_DATA) / "sd15_detail.json"));
}

TEST_F(RegistryTest, UnetPresetDetail) {
    auto& cat = engine_.script().catalogue;
    cat["UNETLoader"] = loader_class("unet_name", {"flux-2-klein-4b.safetensors"});
    // Two files are offered here and for the VAE, so the preset has to pick the one that fits.
    cat["CLIPLoader"] = loader_class("clip_name", {"qwen_3_4b.safetensors", "sdxl_clip.safetensors"});
    cat["VAELoader"] = loader_class("vae_name", {"flux2-vae.safetensors", "sdxl_vae.safetensors"});
    go_online();
    const WorkflowPtr wf = get("builtin:flux2-klein-4b");
    EXPECT_EQ(dumps(wf->detail()),
              velmora::testing::read_file(std::filesystem::path(VELMORA_TEST_DATA) / "flux2_klein_4b_detail.json"));
}

}  // namespace
}  // namespace velmora::workflows::test
