/*
 * Runs preset_state against a scripted engine and checks which main model, text encoder and VAE
 * files it picks for a preset and whether it calls the preset ready. The first table fills loader
 * lists and index records by hand, while the second builds the catalogue from model folders to
 * show what the GGUF node pack changes. In both, the script is filled in before go_online(), and
 * the registry is asked only after that. The last two tests cover the order of the mains and a
 * call that brings its own list of installed files.
 */
#include "workflows/registry/fixture.hpp"

#include "catalog/presets.hpp"
#include "catalog/gpu.hpp"
#include "catalog/recommend.hpp"

namespace velmora::workflows::test {
namespace {

using Names = std::vector<std::string>;

// One row holds the engine and index contents first, then the expected answer from mains onward.
// The rows are initialised by position, so a field added or moved here shifts the values in each
// row below.
struct StateCase {
    std::string_view name;
    std::string preset;
    Names checkpoints, unets, gguf_unets, tes, vaes;
    std::vector<ModelInfo> index_files, index_parts;
    std::map<std::string, std::string> favourites;
    Names mains;
    // An empty string and nullopt are different answers. The checkpoint presets sdxl and sd15
    // expect "" even when ready, while the flux2 rows expect nullopt when no text encoder is
    // found, and are then not ready.
    std::optional<std::string> te, vae;
    bool ready;
    // Stays last with a default, so that only the row that needs it has to name it.
    bool te_only_optional = false;
};

class PresetStateCase : public RegistryTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(PresetStateCase, ChoosesTheFiles) {
    const StateCase& c = GetParam();
    auto& cat = engine_.script().catalogue;
    cat["CheckpointLoaderSimple"] = loader_class("ckpt_name", c.checkpoints);
    cat["UNETLoader"] = loader_class("unet_name", c.unets);
    // Without GGUF files the row leaves this class as the fixture set it, rather than adding a
    // loader with an empty list.
    if (!c.gguf_unets.empty()) cat["UnetLoaderGGUF"] = loader_class("unet_name", c.gguf_unets);
    cat["CLIPLoader"] = loader_class("clip_name", c.tes);
    if (c.te_only_optional) {
        JsonObject& input = cat["CLIPLoader"].at("input").as_object();
        // The inputs are copied to "optional" before "required" is emptied; the other way round
        // the file list would be lost. The class still offers clip_name, but the row expects no
        // text encoder to be found there.
        input["optional"] = input["required"];
        input["required"] = JsonObject{};
    }
    cat["VAELoader"] = loader_class("vae_name", c.vaes);
    index_.files = c.index_files;
    index_.part_records = c.index_parts;
    index_.favourites = c.favourites;
    go_online();
    const PresetState st = run(registry_->preset_state(*catalog::PRESET_BY_ID().at(c.preset)));
    // The picks are compared as exact strings, so they must keep the engine's spelling, folder and
    // slashes included, even where a favourite or an index record spells the file differently.
    EXPECT_EQ(st.mains, c.mains);
    EXPECT_EQ(st.te, c.te);
    EXPECT_EQ(st.vae, c.vae);
    EXPECT_EQ(st.ready, c.ready);
}

const std::string K4 = "flux2-klein-4b";
const std::string TE4 = "qwen_3_4b.safetensors";
const std::string VAE = "flux2-vae.safetensors";

// Matching ignores case, slash style and, for favourites, the folder: "Custom_4B.safetensors"
// finds "te/custom_4b.safetensors", which wins over TE4 because its index record is tagged flux2.
// The favourite qwen_3_8b is installed too, yet the 4b preset keeps TE4. A favourite VAE needs no
// such record, so "Sub/ODD.safetensors" picks "odd.safetensors". In the fallback row
// "z/tagged.safetensors" is listed second but beats "a_qwen3_4b.safetensors", since an index tag
// counts before a name.
INSTANTIATE_TEST_SUITE_P(
    Registry, PresetStateCase,
    ::testing::Values(
        StateCase{"variant_in_subfolder_other_case", K4, {}, {}, {"Sub\\FLUX-2-Klein-4B-Q4_K_M.gguf"}, {TE4}, {VAE},
                  {}, {}, {}, {"Sub\\FLUX-2-Klein-4B-Q4_K_M.gguf"}, TE4, VAE, true},
        StateCase{"checkpoint_installed", "sdxl", {"sd_xl_base_1.0.safetensors"}, {}, {}, {}, {}, {}, {}, {},
                  {"sd_xl_base_1.0.safetensors"}, "", "", true},
        StateCase{"checkpoint_nothing_installed", "sdxl", {}, {}, {}, {}, {}, {}, {}, {}, {}, "", "", false},
        StateCase{"checkpoint_from_diffusion_loaders", "sd15", {}, {"v1-5-pruned-emaonly.safetensors"}, {}, {}, {},
                  {}, {}, {}, {"v1-5-pruned-emaonly.safetensors"}, "", "", true},
        StateCase{"no_text_encoder_at_all", K4, {}, {"flux-2-klein-4b.safetensors"}, {}, {}, {VAE}, {}, {}, {},
                  {"flux-2-klein-4b.safetensors"}, std::nullopt, VAE, false},
        StateCase{"favourite_te_other_size", K4, {}, {"flux-2-klein-4b.safetensors"}, {},
                  {TE4, "qwen_3_8b_fp8mixed.safetensors"}, {VAE}, {}, {}, {{"flux2/te", "qwen_3_8b_fp8mixed.safetensors"}},
                  {"flux-2-klein-4b.safetensors"}, TE4, VAE, true},
        StateCase{"favourite_te_compatible_wins",
                  K4,
                  {},
                  {"flux-2-klein-4b.safetensors"},
                  {},
                  {TE4, "te/custom_4b.safetensors"},
                  {VAE},
                  {},
                  {ModelInfo{"te/custom_4b.safetensors", "text_encoders", {"flux2"}}},
                  {{"flux2/te", "Custom_4B.safetensors"}},
                  {"flux-2-klein-4b.safetensors"},
                  "te/custom_4b.safetensors",
                  VAE,
                  true},
        StateCase{"favourite_not_installed", K4, {}, {"flux-2-klein-4b.safetensors"}, {}, {TE4}, {VAE}, {}, {},
                  {{"flux2/te", "gone.safetensors"}, {"flux2/vae", "gone_vae.safetensors"}},
                  {"flux-2-klein-4b.safetensors"}, TE4, VAE, true},
        StateCase{"favourite_vae_taken_unchecked", K4, {}, {"flux-2-klein-4b.safetensors"}, {}, {TE4},
                  {VAE, "odd.safetensors"}, {}, {}, {{"flux2/vae", "Sub/ODD.safetensors"}},
                  {"flux-2-klein-4b.safetensors"}, TE4, "odd.safetensors", true},
        StateCase{"optional_input_counts_empty", K4, {}, {"flux-2-klein-4b.safetensors"}, {}, {TE4}, {VAE}, {}, {},
                  {}, {"flux-2-klein-4b.safetensors"}, std::nullopt, VAE, false, true},
        StateCase{"name_scan_keeps_out_name_not_re", K4, {},
                  {"flux-2-klein-9b-custom.safetensors", "flux-2-klein-4b-custom.safetensors"}, {}, {TE4}, {VAE}, {},
                  {}, {}, {"flux-2-klein-4b-custom.safetensors"}, TE4, VAE, true},
        StateCase{"index_assigns_unnamed_file", K4, {}, {"mystery.safetensors", "other.safetensors"}, {}, {TE4},
                  {VAE}, {ModelInfo{"Mystery.safetensors", "diffusion_models", {"flux2"}}}, {}, {},
                  {"mystery.safetensors"}, TE4, VAE, true},
        StateCase{"fallbacks_by_index_then_name", K4, {}, {"flux-2-klein-4b.safetensors"}, {},
                  {"a_qwen3_4b.safetensors", "z/tagged.safetensors"}, {"flux2_ae.safetensors"}, {},
                  {ModelInfo{"Z\\tagged.safetensors", "text_encoders", {"flux2"}}}, {},
                  {"flux-2-klein-4b.safetensors"}, "z/tagged.safetensors", "flux2_ae.safetensors", true}),
    [](const auto& i) { return std::string(i.param.name); });

// The default catalogue over model folders: a ".gguf" variant is offered by
// the GGUF node pack's loader only, so only an engine with that pack can run it.
struct GgufCase {
    std::string_view name;
    bool gguf_nodes;
    // The mains are expected from preset_state, the other two lists from _installed().
    Names mains, unets, text_encoders;
    bool ready;
};
class GgufSwitch : public RegistryTest, public ::testing::WithParamInterface<GgufCase> {};

TEST_P(GgufSwitch, GgufFilesNeedTheNodePack) {
    const GgufCase& c = GetParam();
    standin::Script& s = engine_.script();
    // Both rows have the same files on disk, so a difference in the result can only come from
    // gguf_nodes.
    s.models["diffusion_models"] = JsonArray{"flux-2-klein-4b-Q4_K_M.gguf"};
    s.models["text_encoders"] = JsonArray{TE4, "qwen_3_4b-Q8_0.gguf"};
    s.models["vae"] = JsonArray{VAE};
    // The folders must be filled before this call, because the catalogue is built from them.
    s.catalogue = standin::default_catalogue(s.models);
    s.gguf_nodes = c.gguf_nodes;
    go_online();
    const Installed installed = run(registry_->_installed());
    EXPECT_EQ(Names(installed.at("unets").begin(), installed.at("unets").end()), c.unets);
    EXPECT_EQ(Names(installed.at("text_encoders").begin(), installed.at("text_encoders").end()), c.text_encoders);
    const PresetState st = run(registry_->preset_state(*catalog::PRESET_BY_ID().at(K4)));
    EXPECT_EQ(st.mains, c.mains);
    EXPECT_EQ(st.ready, c.ready);
}

// Without the pack the only diffusion model is not offered, so mains is empty and the preset is
// not ready although TE4 and the VAE are there. With it, "qwen_3_4b-Q8_0.gguf" is expected before
// TE4, against the folder's order, as '-' sorts before '.'.
INSTANTIATE_TEST_SUITE_P(
    Registry, GgufSwitch,
    ::testing::Values(GgufCase{"without_the_pack", false, {}, {}, {TE4}, false},
                      GgufCase{"with_the_pack", true, {"flux-2-klein-4b-Q4_K_M.gguf"},
                               {"flux-2-klein-4b-Q4_K_M.gguf"}, {"qwen_3_4b-Q8_0.gguf", TE4}, true}),
    [](const auto& i) { return std::string(i.param.name); });

// Offers the main file of each variant in the preset's own order, so the recommended one can only
// come first if preset_state moves it there.
TEST_F(RegistryTest, RecommendedVariantComesFirst) {
    const catalog::Preset& p = *catalog::PRESET_BY_ID().at(K4);
    const double ram = catalog::system_ram_gb(JsonObject{{"system", engine_.script().system}});
    const std::string rec = catalog::recommend_variant(p, engine_.script().devices, ram).first;
    Names unets;
    std::string rec_file;
    for (const auto& v : p.variants) {
        unets.push_back(v.main.name);
        if (v.id == rec) rec_file = v.main.name;
    }
    // If the first variant were the recommended one, the last check would pass without any
    // reordering.
    ASSERT_NE(rec_file, p.variants.front().main.name) << "the stand-in's GPU should favour a later variant";
    engine_.script().catalogue["UNETLoader"] = loader_class("unet_name", unets);
    go_online();
    const PresetState st = run(registry_->preset_state(p));
    // Shows that no variant was dropped, and stops the test before front() could be called on an
    // empty list.
    ASSERT_EQ(st.mains.size(), unets.size());
    EXPECT_EQ(st.mains.front(), rec_file);
}

TEST_F(RegistryTest, GivenInstalledFilesTheCatalogueIsNotRead) {
    go_online();
    // Counted after going online, so that requests made while connecting do not matter.
    const std::size_t before = engine_.count_calls("GET", "/object_info");
    // The "checkpoints" key alone is enough for sdxl to be ready.
    Installed installed{{"checkpoints", {"sd_xl_base_1.0.safetensors"}}};
    const PresetState st = run(registry_->preset_state(*catalog::PRESET_BY_ID().at("sdxl"), &installed));
    EXPECT_TRUE(st.ready);
    EXPECT_EQ(engine_.count_calls("GET", "/object_info"), before);
}

}  // namespace
}  // namespace velmora::workflows::test
