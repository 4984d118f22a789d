/*
 * Checks the built-in preset table and the file records it is made of. Some tests pin exact values
 * for named presets, while others walk PRESETS() and apply one rule to each entry. PRESET_BY_ID()
 * points into the same table, so a lookup and an index must reach the same object. The tests only
 * read these tables and need no order among themselves.
 */
#include "catalog/presets.hpp"

#include "catalog/embeddings.hpp"
#include "catalog/repos.hpp"

#include <gtest/gtest.h>

#include <set>
#include <type_traits>

namespace velmora::catalog {
namespace {

// The name is what follows the last slash, and the size is the gigabyte figure times 10^9 with the
// fraction cut off. A figure such as 8.04 has no exact double form and its product lands just
// under the round number, so 8'039'999'999 is the expected size, not 8'040'000'000. Rounding
// instead of truncating would break the two truncates cases.
TEST(HubFile, TakesNameFromPathAndTruncatesSize) {
    struct Case {
        const char* name;
        const char* path;
        double gb;
        const char* file_name;
        std::int64_t bytes;
    };
    const Case cases[] = {
        {"nested", "text_encoders/qwen3vl_4b_bf16.safetensors", 8.88, "qwen3vl_4b_bf16.safetensors", 8'880'000'000},
        {"no_folder", "z-image-turbo-Q4_K_M.gguf", 3.85, "z-image-turbo-Q4_K_M.gguf", 3'850'000'000},
        {"deep", "split_files/vae/ae.safetensors", 0.34, "ae.safetensors", 340'000'000},
        {"truncates_804", "a/b.safetensors", 8.04, "b.safetensors", 8'039'999'999},
        {"truncates_427", "a/b.safetensors", 4.27, "b.safetensors", 4'269'999'999},
        {"style", "loras/x.safetensors", 0.47, "x.safetensors", 470'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is an argument of its own and is not taken from the path: the case under
        // split_files/vae still gets text_encoders.
        const File f = _f("Comfy-Org/Krea-2", c.path, "text_encoders", c.gb);
        EXPECT_EQ(f.name, c.file_name);
        EXPECT_EQ(f.size, c.bytes);
        EXPECT_EQ(f.url, HF() + "/Comfy-Org/Krea-2/resolve/main/" + c.path);
        EXPECT_EQ(f.folder, "text_encoders");
        EXPECT_FALSE(f.gated);
        EXPECT_FALSE(f.sha256);
    }
}

TEST(Records, DefaultsAndImmutability) {
    const Variant v{.id = "x", .label = "X", .main = _f("a/b", "m.gguf", "diffusion_models", 1.0)};
    EXPECT_EQ(v.note, "");
    const Preset p{.id = "p", .name = "P", .family = "sd15", .description = "d", .variants = {v}, .loader = "unet"};
    EXPECT_EQ(p.steps, 20);
    EXPECT_EQ(p.cfg, 1.0);
    EXPECT_EQ(p.sampler, "euler");
    EXPECT_EQ(p.scheduler, "simple");
    EXPECT_EQ(p.negative, std::optional<std::string>(""));
    EXPECT_EQ(p.empty_latent, "EmptyLatentImage");
    EXPECT_EQ(p.base, 1024);
    EXPECT_EQ(p.encoder_node, "CLIPTextEncode");
    EXPECT_EQ(p.clip_skip, 0);
    EXPECT_TRUE(p.text_encoders.empty() && p.vaes.empty() && p.patches.empty() && p.tags.empty());
    // The inner parentheses make decltype yield a reference to the member, which is what an
    // assignment would see. Without them the type could be a plain int, and is_assignable is false
    // for that whatever the member allows.
    static_assert(!std::is_assignable_v<decltype((p.steps)), int>);
    static_assert(!std::is_assignable_v<decltype((v.main.size)), std::int64_t>);
    // An entry cannot be overwritten as a whole, which keeps the pointers and references into the
    // table describing the same preset.
    static_assert(!std::is_copy_assignable_v<Preset>);
    // The printed form writes booleans as True or False and a missing hash as None, and 1.0
    // gigabyte appears as 1000000000 bytes.
    EXPECT_EQ(to_string(v.main), "File(name='m.gguf', folder='diffusion_models', url='" + HF() +
                                     "/a/b/resolve/main/m.gguf', size=1000000000, gated=False, sha256=None)");
    // Equality goes by content: a second Variant built from the same arguments compares equal.
    EXPECT_EQ(v, (Variant{.id = "x", .label = "X", .main = _f("a/b", "m.gguf", "diffusion_models", 1.0)}));
}

TEST(Presets, OrderAndLookup) {
    const std::vector<std::string> ids{"krea2-turbo", "krea2-raw",   "flux3-klein",    "flux3-klein-base", "moss-image",
                                       "moss-image-base", "qwen21-turbo", "qwen21", "flux2-klein-4b",
                                       "flux2-klein-9b", "z-image-turbo", "illustrious", "sdxl", "sd15"};
    // The loop below indexes PRESETS() up to ids.size(), so a length mismatch has to stop the test
    // here.
    ASSERT_EQ(PRESETS().size(), ids.size());
    std::size_t variants = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(PRESETS()[i].id, ids[i]);
        ASSERT_TRUE(PRESET_BY_ID().contains(ids[i]));
        // Addresses are compared, not contents, so a map that held copies of the presets would
        // fail.
        EXPECT_EQ(PRESET_BY_ID().at(ids[i]), &PRESETS()[i]);
        variants += PRESETS()[i].variants.size();
    }
    // The total over all presets; adding or removing a variant anywhere means changing this
    // number.
    EXPECT_EQ(variants, 47u);
    EXPECT_EQ(PRESET_BY_ID().size(), ids.size());
    // Lookup is exact. Upper case, a mere prefix of an id, the workflow form with builtin: in
    // front and a trailing space all miss, as does the empty string.
    for (const char* miss : {"", "KREA2-TURBO", "flux2-klein", "builtin:sd15", "sd15 "})
        EXPECT_FALSE(PRESET_BY_ID().contains(std::string_view(miss))) << miss;
}

TEST(Presets, FirstVariants) {
    for (const Preset& p : PRESETS()) {
        SCOPED_TRACE(p.id);
        if (p.loader == "checkpoint") {
            EXPECT_EQ(p.variants.size(), 1u);
            EXPECT_TRUE(p.text_encoders.empty() && p.vaes.empty() && p.te_type.empty());
            EXPECT_EQ(p.variants.front().main.folder, "checkpoints");
        } else if (p.family == "flux3") {
            EXPECT_EQ(p.variants.front().id, "int8");
        } else {
            EXPECT_EQ(p.variants[0].id, "q4km");
            EXPECT_EQ(p.variants[1].id, "q6k");
            // Comparing the two booleans tests both directions: q8 comes third in the flux2 family
            // and in no other preset that reaches this branch.
            EXPECT_EQ(p.variants[2].id == "q8", p.family == "flux2");
        }
    }
}

TEST(Presets, GatedNvfp4AndAddresses) {
    // Sets count a file or preset once, so a gated file listed by two presets does not raise the
    // total.
    std::set<std::string> gated, nvfp4;
    auto check = [&](const File& f) {
        if (f.gated) gated.insert(f.url);
        const auto last = f.url.substr(f.url.rfind('/') + 1);
        EXPECT_EQ(last, f.name);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(f.url.rfind(HF() + "/", 0), 0u) << f.url;
        const auto rest = f.url.substr(HF().size() + 1);
        const auto resolve = rest.find("/resolve/main/");
        // The assertion leaves just the lambda, so later files are still checked, and it keeps
        // npos from being used as an offset below.
        ASSERT_NE(resolve, std::string::npos) << f.url;
        // One slash before /resolve/main/ means an owner and a repository name, as in
        // Comfy-Org/Krea-2.
        EXPECT_EQ(std::count(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(resolve), '/'), 1) << f.url;
    };
    for (const Preset& p : PRESETS()) {
        for (const Variant& v : p.variants) {
            check(v.main);
            if (v.id == "nvfp4") nvfp4.insert(p.id);
        }
        for (const File& f : p.text_encoders) check(f);
        for (const File& f : p.vaes) check(f);
        for (const File& f : p.style_loras) check(f);
    }
    // Embeddings and the two auxiliary LoRAs have accessors of their own, so the preset loop does
    // not stand in for checking them.
    for (const Embedding& e : ALL_EMBEDDINGS()) check(e.file);
    check(KREA2_STYLE_REF_LORA());
    check(MOSS_EDIT_LORA());
    EXPECT_EQ(nvfp4, (std::set<std::string>{"krea2-turbo", "z-image-turbo"}));
    // The four FLUX.3 builds, its two encoders, and Klein 9B FP8.
    EXPECT_EQ(gated.size(), 7u);
    for (const auto& url : gated)
        EXPECT_TRUE(url.find(F3) != std::string::npos || url.find("FLUX.2-klein-9b-fp8") != std::string::npos) << url;
}

TEST(Presets, SharedGroups) {
    const Preset& turbo = *PRESET_BY_ID().at("krea2-turbo");
    const Preset& raw = *PRESET_BY_ID().at("krea2-raw");
    // same() is stricter than ==. The two moss lists further down hold equal files yet are not the
    // same list, while these presets must share one.
    EXPECT_TRUE(turbo.text_encoders.same(raw.text_encoders));
    EXPECT_TRUE(turbo.style_loras.same(_krea_styles()));
    EXPECT_TRUE(PRESET_BY_ID().at("flux2-klein-4b")->vaes.same(PRESET_BY_ID().at("flux3-klein")->vaes));
    const Preset& moss = *PRESET_BY_ID().at("moss-image");
    const Preset& moss_base = *PRESET_BY_ID().at("moss-image-base");
    EXPECT_EQ(moss.vaes, moss_base.vaes);
    EXPECT_FALSE(moss.vaes.same(moss_base.vaes));
    // The file name matches but the record differs, so a name alone does not identify a file
    // across presets.
    EXPECT_NE(moss.vaes.front(), _flux2_vae().front());
    EXPECT_EQ(moss.vaes.front().name, _flux2_vae().front().name);
    ASSERT_EQ(turbo.style_loras.size(), 9u);
    EXPECT_EQ(turbo.style_loras.front().name, "krea2_darkbrush.safetensors");
    EXPECT_EQ(turbo.style_loras[8].name, "krea2_vintagetarot.safetensors");
    for (const Preset& p : PRESETS()) {
        EXPECT_TRUE(p.family == "krea2" || p.style_loras.empty()) << p.id;
    }
    // Focus must be set on krea2-turbo and clear on all the others.
    for (const Preset& p : PRESETS()) EXPECT_EQ(p.focus, p.id == "krea2-turbo") << p.id;
}

TEST(Presets, SamplingDefaults) {
    const Preset& qt = *PRESET_BY_ID().at("qwen21-turbo");
    EXPECT_EQ(qt.steps, 20);
    EXPECT_EQ(qt.scheduler, "simple");
    EXPECT_EQ(qt.empty_latent, "EmptyLatentImage");
    EXPECT_EQ(PRESET_BY_ID().at("qwen21")->empty_latent, "EmptyLatentImage");
    const Preset& k = *PRESET_BY_ID().at("flux3-klein");
    const Preset& kb = *PRESET_BY_ID().at("flux3-klein-base");
    // The tuple comparison covers five settings at once, including whether a negative prompt
    // exists at all.
    EXPECT_EQ(std::tie(k.steps, k.cfg, k.sampler, k.scheduler, k.negative),
              std::tie(kb.steps, kb.cfg, kb.sampler, kb.scheduler, kb.negative));
    EXPECT_EQ(k.steps, 15);
    // An absent negative is not the default empty one: an empty string still counts as a prompt
    // when the graph is built.
    EXPECT_FALSE(k.negative);
    EXPECT_EQ(PRESET_BY_ID().at("sd15")->variants.front().main.size, 4'269'999'999);
    EXPECT_EQ(PRESET_BY_ID().at("flux2-klein-4b")->text_encoders.front().size, 8'039'999'999);
}

TEST(Presets, NameRulesTellSharedArchitecturesApart) {
    struct Case {
        const char* preset;
        const char* name;
        bool matches;
    };
    // A name with klein but no size goes to flux2-klein-4b, while 9b, base or dev rules it out.
    // For illustrious, the letters ill match even inside still_life. The last name starts with a
    // byte that is not valid UTF-8 and must still match. Its literal is split because the a of
    // anim is a hex digit and would otherwise be read into the escape.
    const Case cases[] = {
        {"krea2-turbo", "krea2_turbo_fp8.safetensors", true},
        {"krea2-turbo", "krea2_raw_fp8.safetensors", false},
        {"krea2-raw", "krea2_raw_fp8.safetensors", true},
        {"flux2-klein-4b", "flux-2-klein-4b.safetensors", true},
        {"flux2-klein-4b", "my_klein_model.safetensors", true},
        {"flux2-klein-4b", "klein-9b.safetensors", false},
        {"flux2-klein-4b", "klein-base.safetensors", false},
        {"flux2-klein-4b", "flux2-dev.safetensors", false},
        {"flux2-klein-9b", "flux-2-klein-9b-q8_0.gguf", true},
        {"illustrious", "waiNSFW.safetensors", true},
        {"illustrious", "my ill model.safetensors", true},
        {"illustrious", "still_life.safetensors", true},
        {"illustrious", "juggernaut.safetensors", false},
        {"sdxl", "juggernaut.safetensors", true},
        {"illustrious", "\xff" "anim.safetensors", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(preset_name_matches(*PRESET_BY_ID().at(c.preset), c.name), c.matches) << c.preset << " " << c.name;
}

// Both sizes are whole mebibytes, 512 and 297 times 1048576, unlike the decimal gigabyte figures
// that _f multiplies out.
TEST(AuxiliaryLoras, Records) {
    EXPECT_EQ(KREA2_STYLE_REF_LORA().size, 536'870'912);
    EXPECT_EQ(MOSS_EDIT_LORA().size, 311'427'072);
    EXPECT_EQ(MOSS_EDIT_LORA().url,
              HF() + "/Comfy-Org/MOSS-Image/resolve/main/loras/moss_image_edit_lora_rank_64_bf16.safetensors");
    EXPECT_TRUE(KREA2_STYLE_REF_ALIASES().contains("krea-2 style reference lora.safetensors"));
    EXPECT_EQ(MOSS_EDIT_LORA_ALIASES().size(), 1u);
}

}  // namespace
}  // namespace velmora::catalog
