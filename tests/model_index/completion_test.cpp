/*
 * Completes model records from competing evidence and checks which source wins. The tests write a
 * model file and its sidecars into a temporary folder, seed the index's cache, overrides or notes,
 * and then call _finish on a record, or _lora_meta on the path directly. Seeding has to come
 * before the call, since _finish fills the record in place from what it finds at that moment.
 */
#include "model_index/fixture.hpp"

#include "model_index/lora_meta.hpp"

namespace velmora::model_index::test {
namespace {

// One row of evidence and the outcome it must lead to. An empty text means that the source is
// absent, which differs from a source that is present but says nothing useful.
struct FinishCase {
    std::string_view name;
    std::string folder, file;
    std::optional<std::string> arch;
    std::string_view cached;    // the cache entry of the file
    std::string_view override_;  // the override record
    std::string_view sidecar;   // <stem>.metadata.json of a LoRA, empty: none
    std::optional<std::string> family;
    std::vector<std::string> compat;
    bool manual;
};

class FinishOrder : public IndexTest, public ::testing::WithParamInterface<FinishCase> {};

// Evidence is keyed in two ways: the cache by the file's path, the overrides by the record's own
// key. Mixing them up would leave the evidence unseen and the case would test a weaker source.
TEST_P(FinishOrder, FirstEvidenceWins) {
    const auto& c = GetParam();
    const auto path = (dir_.path() / "m" / c.file).string();
    write_file(path, "x");
    // Swaps the last extension, so l.safetensors gets l.metadata.json beside it.
    if (!c.sidecar.empty()) write_file(fs::path(path).replace_extension(".metadata.json"), c.sidecar);
    auto index = make_index();
    const auto m = record(c.folder, c.file, path);
    m->arch = c.arch;
    if (!c.cached.empty()) index->cache[path] = parse(c.cached);
    if (!c.override_.empty()) index->overrides[m->key()] = parse(c.override_);
    index->_finish(*m);
    EXPECT_EQ(m->family, c.family);
    EXPECT_EQ(m->compat_families, c.compat);
    EXPECT_EQ(m->manual_override, c.manual);
}

// Rows set two sources against each other, such as an SDXL architecture on a file named flux1-dev.
// An override marks the record as manual even when it sets just the quantisation and the family
// still comes from the architecture. In a list of families unknown names are dropped and the first
// one left becomes the family: flux2, no-such, flux3 gives flux2. A base model of " Unknown "
// counts as none, despite its spaces and capital, so the cached meta_arch decides.
INSTANTIATE_TEST_SUITE_P(
    Completion, FinishOrder,
    ::testing::Values(
        FinishCase{"arch_family", "checkpoints", "model.safetensors", "SDXL", "", "", "", "sdxl", {"sdxl"}, false},
        FinishCase{"arch_before_name", "checkpoints", "flux1-dev.safetensors", "SDXL", "", "", "", "sdxl", {"sdxl"}, false},
        FinishCase{"override_family", "checkpoints", "m.safetensors", "SDXL", "", R"({"family": "qwen"})", "", "qwen",
                   {"qwen"}, true},
        FinishCase{"override_quant_only", "checkpoints", "m.safetensors", "SDXL", "", R"({"quant": "FP8"})", "", "sdxl",
                   {"sdxl"}, true},
        FinishCase{"vae_header_families", "vae", "plain.safetensors", std::nullopt,
                   R"({"compat_families": ["flux2", "no-such", "flux3"]})", "", "", "flux2", {"flux2", "flux3"}, false},
        FinishCase{"te_override_compat", "text_encoders", "plain.safetensors", std::nullopt, "",
                   R"({"compat_families": ["sdxl", "sd15"]})", "", "sdxl", {"sdxl", "sd15"}, true},
        FinishCase{"te_override_family", "text_encoders", "plain.safetensors", std::nullopt, "",
                   R"({"family": "flux1"})", "", "flux1", {"flux1"}, true},
        FinishCase{"upscaler_nothing", "upscale_models", "4x.pth", std::nullopt, "", "", "", std::nullopt, {}, false},
        FinishCase{"lora_sidecar_before_arch", "loras", "l.safetensors", "Flux", "", "", R"({"base_model": "SDXL 1.0"})",
                   "sdxl", {"sdxl"}, false},
        FinishCase{"lora_meaningless_base", "loras", "l.safetensors", std::nullopt, R"({"meta_arch": "flux"})", "",
                   R"({"base_model": " Unknown "})", "flux1", {"flux1"}, false},
        FinishCase{"lora_arch_before_name", "loras", "sdxl_style.safetensors", "Flux2", "", "", "", "flux2", {"flux2"},
                   false}),
    [](const auto& i) { return std::string(i.param.name); });

// The stem "a.b" has a dot of its own, so the sidecars are found only if nothing but the last
// extension is removed.
TEST_F(IndexTest, LoraSidecarsAndNote) {
    const auto dir = dir_.path() / "loras";
    const auto path = (dir / "a.b.safetensors").string();
    write_file(path, "x");
    write_file(dir / "a.b.png", "p");
    // Both images fit the model; the one with `.preview` must win.
    write_file(dir / "a.b.preview.png", "p");
    JsonArray words;
    // Fifteen words, w0 to w14, of which the first twelve are kept, so the last is w11.
    for (int i = 0; i < 15; ++i) words.emplace_back("w" + std::to_string(i));
    // An unreadable sidecar must not end the search: the words come from the .civitai.info file.
    write_file(dir / "a.b.metadata.json", "not json");
    write_file(dir / "a.b.civitai.info", dumps(JsonObject{{"civitai", JsonObject{{"trainedWords", words}}}}));
    const auto meta = _lora_meta(path);
    EXPECT_EQ(meta.preview, "a.b.preview.png");
    ASSERT_TRUE(meta.trigger);
    EXPECT_EQ(meta.trigger->size(), 12u);
    EXPECT_EQ(meta.trigger->back(), "w11");

    auto index = make_index();
    const auto m = record("loras", "a.b.safetensors", path);
    // An empty list in the user's note is a choice, not a gap, so it replaces the twelve words
    // from the sidecar. Notes are keyed here by the file name, not by the path.
    index->notes["a.b.safetensors"] = parse(R"({"triggers": [], "description": "mine"})");
    index->_finish(*m);
    EXPECT_TRUE(m->trigger.empty());
    EXPECT_EQ(m->description, "mine");
}

// The picture exists both times; its folder alone decides. Outside the LoRA folder it is ignored,
// inside it is given relative to that folder.
TEST_F(IndexTest, PreviewUrlOnlyFromTheLorasFolder) {
    const auto path = (dir_.path() / "loras" / "x.safetensors").string();
    write_file(path, "x");
    write_file(dir_.path() / "other" / "pic.png", "p");
    write_file(dir_.path() / "loras" / "x.metadata.json",
               dumps(JsonObject{{"preview_url", (dir_.path() / "other" / "pic.png").string()}}));
    EXPECT_FALSE(_lora_meta(path).preview);
    write_file(dir_.path() / "loras" / "pic.png", "p");
    write_file(dir_.path() / "loras" / "x.metadata.json",
               dumps(JsonObject{{"preview_url", (dir_.path() / "loras" / "pic.png").string()}}));
    EXPECT_EQ(_lora_meta(path).preview, "pic.png");
}

}  // namespace
}  // namespace velmora::model_index::test
