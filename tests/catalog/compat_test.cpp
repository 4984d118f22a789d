/*
 * Checks three lookups that work on a model file's name: which families a file in a given folder
 * suits, which size tag a text encoder name carries, and whether a text encoder fits a preset. The
 * last one weighs both families and size, so its table mixes names that carry one, both or
 * neither. Rows are checked with EXPECT, so a failing row prints its name and the remaining rows
 * still run.
 */
#include "catalog/compat.hpp"

#include "catalog/presets.hpp"

#include <gtest/gtest.h>

namespace velmora::catalog {
namespace {

using Families = std::vector<std::string>;

TEST(CompatFamilies, ByFolderAndName) {
    struct Case {
        const char* folder;
        const char* name;
        Families families;
    };
    // The expected lists compare as vectors, so order counts: qwen_3_4b gives flux2 then zimage,
    // its fp8 mixed file the reverse. The stem ae must stand alone, as my_ae gives nothing, and
    // the folder is matched with case, as TEXT_ENCODERS gives nothing. In embeddings a name
    // without a hint falls to sd15, while diffusion_pytorch_model in controlnet gets an empty
    // list. The literal after \xfe is split because the f of flux2 would otherwise be read as
    // another hex digit.
    const Case cases[] = {
        {"text_encoders", "qwen3vl_4b_bf16.safetensors", {"krea2", "flux3"}},
        {"text_encoders", "qwen3vl_4b_fp8_scaled.safetensors", {"krea2", "flux3"}},
        {"text_encoders", "qwen_3_4b.safetensors", {"flux2", "zimage"}},
        {"text_encoders", "sub\\Qwen_3_4B_FP8_Mixed.safetensors", {"zimage", "flux2"}},
        {"text_encoders", "qwen3.5_9b_w4a8_gptq.safetensors", {"moss"}},
        {"text_encoders", "clip_l.safetensors", {"flux1", "sdxl", "sd15"}},
        {"text_encoders", "clip_g.safetensors", {"sdxl"}},
        {"text_encoders", "t5xxl_fp16.safetensors", {"flux1"}},
        {"text_encoders", "umt5_xxl_fp8_e4m3fn_scaled.safetensors", {"flux1"}},
        {"text_encoders", "gemma_2b.safetensors", {}},
        {"text_encoders", "qwen2.5_vl_7b.safetensors", {"qwen"}},
        {"vae", "ae.safetensors", {"zimage", "flux1"}},
        {"vae", "ae.sft", {"zimage", "flux1"}},
        {"vae", "my_ae.safetensors", {}},
        {"vae", "flux2-vae.safetensors", {"flux3", "moss", "flux2"}},
        {"vae", "sdxl_vae.safetensors", {"sdxl"}},
        {"vae", "madebyollin_fixed_sdxl.safetensors", {"sdxl"}},
        {"vae", "vae-ft-mse.safetensors", {"sd15"}},
        {"vae", "pony_vae.safetensors", {"sdxl"}},
        {"vae", "plain_vae.safetensors", {}},
        {"vae", "qwen_image_2.1_vae_bf16.safetensors", {"qwen"}},
        {"vae", "qwen_image_vae.safetensors", {"krea2"}},
        {"controlnet", "controlnet-union-sdxl-1.0_promax.safetensors", {"sdxl"}},
        {"controlnet", "xinsir-union.safetensors", {"sdxl"}},
        {"controlnet", "control_v11p_sd15_canny.pth", {"sd15"}},
        {"controlnet", "sdxl_v11_test.safetensors", {"sd15"}},
        {"controlnet", "flux-canny-controlnet.safetensors", {"flux1"}},
        {"model_patches", "qwen_image_canny_diffsynth_controlnet.safetensors", {"qwen"}},
        {"controlnet", "diffusion_pytorch_model.safetensors", {}},
        {"embeddings", "EasyNegative.safetensors", {"sd15"}},
        {"embeddings", "my_sdxl_embedding.safetensors", {"sdxl"}},
        {"embeddings", "random_embed.pt", {"sd15"}},
        {"checkpoints", "sdxl.safetensors", {}},
        {"loras", "flux lora.safetensors", {}},
        {"TEXT_ENCODERS", "clip_l.safetensors", {}},
        {"text_encoders", "клип\xff_l.safetensors", {}},
        {"vae", "\xfe" "flux2-vae.safetensors", {"flux3", "flux2", "moss"}},
    };
    for (const Case& c : cases) EXPECT_EQ(detect_compat_families(c.folder, c.name), c.families) << c.folder << " " << c.name;
}

TEST(TeSizeTag, Boundaries) {
    struct Case {
        const char* name;
        std::optional<std::string> tag;
    };
    // The characters around the tag decide: qwen34b yields 4b, but model4b and qwen3_14b yield
    // nothing, and neither does 4bit, where a letter follows the b. Of two tags the first wins, a
    // tag in the directory part is ignored, and the result is lower case whatever the name uses.
    const Case cases[] = {
        {"model-4B.safetensors", "4b"},      {"model4b.safetensors", std::nullopt},
        {"qwen34b.safetensors", "4b"},       {"qwen3_14b.safetensors", std::nullopt},
        {"x_4bit.safetensors", std::nullopt}, {"Qwen3-VL-8B.safetensors", "8b"},
        {"4b_and_8b.safetensors", "4b"},     {"qwen3.5_9b_int8.safetensors", std::nullopt},
        {"dir_4b/model.safetensors", std::nullopt}, {"4b", "4b"},
    };
    for (const Case& c : cases) EXPECT_EQ(_te_size_tag(c.name), c.tag) << c.name;
}

TEST(TeCompatible, FamilyAndSize) {
    struct Case {
        const char* preset;
        const char* name;
        std::optional<Families> families;
        bool ok;
    };
    // An absent family list and an empty one both leave the decision to the name, so
    // qwen3vl_4b_bf16 passes with Families{}. A list naming the preset's family admits a name that
    // says nothing, such as mystery, but a contrary size still refuses it, as mystery_8b shows.
    const Case cases[] = {
        {"flux2-klein-4b", "qwen_3_8b_fp8mixed.safetensors", std::nullopt, false},
        {"flux2-klein-4b", "qwen_3_4b_fp8_mixed.safetensors", std::nullopt, true},
        {"flux2-klein-4b", "Qwen_3_4B.safetensors", std::nullopt, true},
        {"flux2-klein-4b", "qwen3_text_encoder.safetensors", std::nullopt, false},
        {"krea2-turbo", "Qwen3-VL-4B-custom.safetensors", std::nullopt, true},
        {"krea2-turbo", "qwen3vl_8b_int8_convrot.safetensors", std::nullopt, false},
        {"krea2-turbo", "qwen3vl_4b_bf16.safetensors", Families{}, true},
        {"krea2-turbo", "mystery.safetensors", Families{"krea2"}, true},
        {"krea2-turbo", "mystery_8b.safetensors", Families{"krea2"}, false},
        {"krea2-turbo", "sub/dir\\QWEN3VL_4B_BF16.safetensors", Families{}, true},
        {"sd15", "clip_l.safetensors", std::nullopt, true},
        {"sd15", "t5xxl.safetensors", std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_te_compatible(*PRESET_BY_ID().at(c.preset), c.name, c.families), c.ok)
            << c.preset << " " << c.name;
}

}  // namespace
}  // namespace velmora::catalog
