/*
 * Checks what the index answers from records and overrides: the lists by kind, storage totals, the
 * files that fit a preset, favourite parts and the public form of a record. Records are put into
 * `items` by hand and their model files are not created, so the results depend on the fields and
 * the maps. Only the free-space figures and the overrides file involve the disk.
 */
#include "model_index/fixture.hpp"

#include "catalog/records.hpp"
#include "core/py.hpp"

namespace velmora::model_index::test {
namespace {

using velmora::testing::read_file;

// The expected list depends on these patterns: `klein` counts unless `9b` follows, and a name with
// `9b`, `base` or `dev` is refused.
catalog::Preset klein_preset() {
    return catalog::Preset{
        .id = "klein",
        .name = "Klein",
        .family = "flux2",
        .description = "",
        .variants = {catalog::Variant{.id = "a", .label = "A", .main = catalog::File{"klein-a.safetensors", "diffusion_models", "u"}},
                     catalog::Variant{.id = "b", .label = "B", .main = catalog::File{"klein-b.gguf", "diffusion_models", "u"}}},
        .loader = "unet",
        .archs = {"Flux2"},
        .name_re = "4b|klein(?!.*9b)",
        .name_not_re = "9b|base|dev",
    };
}

// Changes the shared record itself and hands it back, so it can be used inside a list.
Record with(Record m, std::optional<std::string> arch, std::optional<std::string> family = std::nullopt) {
    m->arch = std::move(arch);
    m->family = std::move(family);
    return m;
}

using Queries = IndexTest;

TEST_F(Queries, ListsSplitTheIndex) {
    auto index = make_index();
    // Sizes are distinct powers of two, so each byte total tells exactly which records are in it:
    // 3 is 1 + 2, the checkpoint and the diffusion model.
    for (const auto& m : {record("checkpoints", "c.safetensors", "", 1), record("diffusion_models", "d.gguf", "", 2),
                          record("loras", "mine.safetensors", "", 4),
                          record("loras", "sub/KREA2_style_reference.safetensors", "", 8),
                          record("text_encoders", "t.safetensors", "", 16), record("vae", "v.safetensors", "", 32),
                          record("upscale_models", "u.pth", "", 64), record("preprocessors", "custom/p.pth", "", 128)})
        index->items.put(m->key(), m);
    const auto names = [](const std::vector<Record>& list) {
        std::vector<std::string> out;
        for (const auto& m : list) out.push_back(m->key());
        return out;
    };
    EXPECT_EQ(names(index->models()), (std::vector<std::string>{"checkpoints/c.safetensors", "diffusion_models/d.gguf"}));
    EXPECT_EQ(names(index->parts()), (std::vector<std::string>{"text_encoders/t.safetensors", "vae/v.safetensors"}));
    // The style reference lies in the LoRA folder but is listed and counted among the others. Text
    // encoders and VAEs are in both parts() and others(), yet count once in the total.
    EXPECT_EQ(names(index->loras()), (std::vector<std::string>{"loras/mine.safetensors"}));
    EXPECT_EQ(names(index->others()),
              (std::vector<std::string>{"loras/sub/KREA2_style_reference.safetensors", "text_encoders/t.safetensors",
                                        "vae/v.safetensors", "upscale_models/u.pth", "preprocessors/custom/p.pth"}));
    const auto stats = index->storage_stats({});
    EXPECT_EQ(stats.at("checkpoints_bytes"), 3);
    EXPECT_EQ(stats.at("loras_bytes"), 4);
    EXPECT_EQ(stats.at("others_bytes"), 8 + 16 + 32 + 64 + 128);
    EXPECT_EQ(stats.at("total_models_bytes"), 255);
    EXPECT_EQ(stats.at("free_bytes"), 0);  // the first record's folder does not exist
    EXPECT_EQ(stats.at("drive"), "");
}

TEST_F(Queries, StorageMeasuresTheFirstExistingFolder) {
    auto index = make_index();
    // Null and a missing directory are passed over, so the figures come from the temporary folder.
    const auto folders = parse(R"({"a": null, "b": ["/no/such/dir"], "c": [")" + dir_.path().string() + R"("]})");
    const auto stats = index->storage_stats(folders.as_object());
    EXPECT_GT(stats.at("total_bytes").as_int64(), 0);
    EXPECT_EQ(stats.at("drive"), "/");
}

TEST_F(Queries, FilesForOwnBuildsFirstThenByName) {
    auto index = make_index();
    // `Klein-A` is the preset's first build despite its subfolder and case, and `klein-b.gguf` its
    // second despite the folder. For the rest, `klein-9b` is refused by name, `alpha-klein` has
    // the right family but its arch `SDXL` rules it out, and `beta-klein` passes on family alone
    // as it has no arch.
    for (const auto& m :
         {with(record("diffusion_models", "zeta-klein-4B.safetensors"), "Flux2"),
          with(record("diffusion_models", "klein-9b.safetensors"), "Flux2"),
          with(record("checkpoints", "klein-b.gguf"), std::nullopt),  // own build in the wrong folder
          with(record("diffusion_models", "sub/Klein-A.safetensors"), "Flux2"),
          with(record("diffusion_models", "alpha-klein.safetensors"), "SDXL", "flux2"),
          with(record("diffusion_models", "beta-klein.safetensors"), std::nullopt, "flux2"),
          with(record("diffusion_models", "gamma-klein.safetensors"), std::nullopt)})
        index->items.put(m->key(), m);
    // The record has no family of its own, so the match has to come from this override in its bare
    // string form.
    index->overrides["diffusion_models/gamma-klein.safetensors"] = "flux2";
    std::vector<std::string> names;
    for (const auto& m : index->files_for(klein_preset())) names.push_back(m->name);
    EXPECT_EQ(names, (std::vector<std::string>{"sub/Klein-A.safetensors", "klein-b.gguf", "beta-klein.safetensors",
                                               "gamma-klein.safetensors", "zeta-klein-4B.safetensors"}));
}

TEST_F(Queries, FavouritePartsKeepOrderAndLeaveTheFile) {
    auto index = make_index();
    // Family and part are checked before anything is written, so a refused call leaves no file.
    EXPECT_THROW(index->set_favorite_part("nope", "te", "x"), ValueError);
    EXPECT_THROW(index->set_favorite_part("sdxl", "unet", "x"), ValueError);
    EXPECT_FALSE(fs::exists(data() / "model_overrides.json"));
    index->set_favorite_part("flux1", "vae", "sub/AE.safetensors");
    index->set_favorite_part("sdxl", "te", "clip.safetensors");
    const auto fav = index->set_favorite_part("zimage", "vae", "ae.safetensors");
    EXPECT_EQ(fav, parse(R"({"flux1": {"vae": "sub/AE.safetensors"}, "sdxl": {"te": "clip.safetensors"},
                             "zimage": {"vae": "ae.safetensors"}})"));
    EXPECT_EQ(index->get_favorite_part("sdxl", "te"), "clip.safetensors");
    // Removing the only part of a family removes the family too, so no empty map is left behind.
    index->set_favorite_part("sdxl", "te", std::nullopt);
    EXPECT_FALSE(index->favorite_parts().contains("sdxl"));
    EXPECT_FALSE(index->get_favorite_part("sdxl", "te"));
    EXPECT_EQ(parse(read_file(data() / "model_overrides.json")).at("__favorite_parts__"), index->favorite_parts());

    const auto vae = record("vae", "ae.safetensors");
    vae->compat_families = {"flux1"};
    vae->quant = "BF16";
    index->items.put(vae->key(), vae);
    const auto form = index->public_(*vae);
    // Favourites match by file name, without folder or case: flux1 stored `sub/AE.safetensors` and
    // zimage `ae.safetensors`, and both mean this record.
    EXPECT_EQ(form.at("favorite_for"), parse(R"(["flux1", "zimage"])"));
    EXPECT_FALSE(form.at("needs_setup").as_bool());
}

TEST_F(Queries, StoredNonMapFavouritesReadAsEmpty) {
    // `sdxl` holds a string where a map belongs and is left out; the empty `te` stays in the map
    // but reads as no favourite.
    write_file(data() / "model_overrides.json", R"({"__favorite_parts__": {"sdxl": "x", "flux1": {"te": ""}}})");
    auto index = make_index();
    EXPECT_EQ(index->favorite_parts(), parse(R"({"flux1": {"te": ""}})"));
    EXPECT_FALSE(index->get_favorite_part("flux1", "te"));
}

struct SetupCase {
    std::string_view name;
    std::string folder;
    std::optional<std::string> family;
    std::vector<std::string> compat;
    std::string quant;
    bool needs_setup;
};

class NeedsSetup : public IndexTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(NeedsSetup, FromFamilyAndQuantisation) {
    auto index = make_index();
    const auto m = record(GetParam().folder, "f.safetensors");
    m->family = GetParam().family;
    m->compat_families = GetParam().compat;
    m->quant = GetParam().quant;
    EXPECT_EQ(index->public_(*m).at("needs_setup").as_bool(), GetParam().needs_setup);
}

// A checkpoint needs a family and a known quant, `?` counting as unknown; a LoRA does without the
// quant. Embeddings and preprocessors are complete with neither. A ControlNet with a family but no
// compatible families and no quant still needs setup.
INSTANTIATE_TEST_SUITE_P(
    Form, NeedsSetup,
    ::testing::Values(SetupCase{"complete_checkpoint", "checkpoints", "sdxl", {"sdxl"}, "FP16", false},
                      SetupCase{"unknown_quant", "checkpoints", "sdxl", {"sdxl"}, "?", true},
                      SetupCase{"lora_without_family", "loras", std::nullopt, {}, "", true},
                      SetupCase{"lora_no_quant_needed", "loras", "sdxl", {"sdxl"}, "", false},
                      SetupCase{"controlnet_no_compat", "controlnet", "sdxl", {}, "", true},
                      SetupCase{"embedding_never", "embeddings", std::nullopt, {}, "", false},
                      SetupCase{"preprocessor_never", "preprocessors", std::nullopt, {}, "", false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Queries, PublicFormKeyOrderAndLookupNote) {
    auto index = make_index();
    const auto m = record("checkpoints", "c.safetensors", "/secret/c.safetensors", 7);
    // An id without a known name is shown as it is, while `sdxl` gets its display name `SDXL`.
    m->family = "mystery";
    m->compat_families = {"sdxl", "mystery"};
    // With no description of its own the record shows the stored `note`; `recommended` comes last
    // in the form.
    index->overrides[m->key()] = parse(R"({"note": "From the site", "recommended": {"steps": 20}})");
    const auto form = index->public_(*m);
    std::vector<std::string> keys;
    for (const auto& kv : form) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "folder", "size", "mtime", "kind", "arch", "family",
                                              "compat_families", "quant", "params", "base_hint", "preview", "trigger",
                                              "description", "error", "manual_override", "family_name",
                                              "compat_names", "needs_setup", "favorite_for", "recommended"}));
    EXPECT_EQ(form.at("family_name"), "mystery");
    EXPECT_EQ(form.at("compat_names"), parse(R"(["SDXL", "mystery"])"));
    EXPECT_EQ(form.at("description"), "From the site");
    // The form leaves out the path, so its folder `secret` may appear nowhere in the text.
    EXPECT_EQ(dumps(form).find("secret"), std::string::npos);
}

}  // namespace
}  // namespace velmora::model_index::test
