/*
 * Checks the naming rules of the catalog: guessing a model family from free text, labelling a
 * file's quantization, recognising technical LoRAs, and the tables behind them. The functions
 * under test work on plain strings or a small JSON record, so no model file is opened. Several
 * rows hold bytes that are not valid UTF-8, because file names can contain them.
 */
#include "catalog/families.hpp"

#include <gtest/gtest.h>

namespace velmora::catalog {
namespace {

TEST(FamilyFromText, Hints) {
    struct Case {
        const char* text;
        std::optional<std::string> family;
    };
    // Precedence shows where two hints meet: "flux1 klein" is flux2 and "krea2 moss" is krea2. An
    // underscore counts as a word character, so flux_lora and juggernaut_xl give nothing while
    // "flux lora" and juggernaut-xl match. Other hints need no boundary after them, as mossy and
    // ponytail show. "sd2 lora" gives nothing, although sd2 is a family in the architecture table.
    const Case cases[] = {
        {"Krea 2 style lora", "krea2"},
        {"FLUX.1-dev-lora", "flux1"},
        {"flux.2-klein", "flux2"},
        {"Flux-Klein-edit", "flux2"},
        {"flux1 klein", "flux2"},
        {"krea2 moss", "krea2"},
        {"flux lora", "flux1"},
        {"flux_lora.safetensors", std::nullopt},
        {"juggernaut-xl.safetensors", "sdxl"},
        {"juggernaut_xl.safetensors", std::nullopt},
        {"mossy forest", "moss"},
        {"ponytail_v2.safetensors", "sdxl"},
        {"still_life.safetensors", "sdxl"},
        {"noobai", "sdxl"},
        {"zit_style", "zimage"},
        {"ZIT-style", "zimage"},
        {"SD 15", "sd15"},
        {"sd1.5 lora", "sd15"},
        {"v1-5", "sd15"},
        {"sd2 lora", std::nullopt},
        {"anime style", std::nullopt},
        {"", std::nullopt},
        // Letters of any script are word characters for \b.
        {"fluxлора", std::nullopt},
        {"flux лора", "flux1"},
        {"FLUX ЛОРА", "flux1"},
        {"модель xl", "sdxl"},
        {"модельxl", std::nullopt},
        // Bytes that are not UTF-8 never make the search fail.
        {"flux\xff", "flux1"},
        {"\xc3\x28qwen", "qwen"},
        {"\xe2\x82", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(family_from_text(c.text), c.family) << c.text;
}

TEST(QuantLabel, FromNameAndElementType) {
    struct Case {
        const char* name;
        JsonObject info;
        const char* label;
    };
    // The .gguf extension is decided first, and the quant is then searched in the whole path,
    // which is why q8_dir/model.gguf yields Q8_DIR; of several marks the leftmost wins. The
    // gguf_quant field fills in only when such a name has no mark, and is ignored for other files.
    // Elsewhere nvfp4, int8 and fp8 in the name outrank the element type, so x_fp8_scaled with
    // BF16 is FP8, while fp4 with BF16 stays BF16. An element type without a rule is shown as it
    // is, and "?" means there was nothing to go by.
    const Case cases[] = {
        {"gguf_k_s", {{"name", "flux1-dev-Q4_K_S.gguf"}}, "GGUF Q4_K_S"},
        {"gguf_bf16", {{"name", "model-bf16.gguf"}}, "GGUF BF16"},
        {"gguf_q4", {{"name", "model-Q4.gguf"}}, "GGUF Q4"},
        {"gguf_long", {{"name", "model_q4_k_m_v2.gguf"}}, "GGUF Q4_K_M_V2"},
        {"gguf_leftmost", {{"name", "sdxl_f16_q8_0.gguf"}}, "GGUF F16"},
        {"gguf_bare", {{"name", "X.GGUF"}}, "GGUF"},
        {"gguf_detected", {{"name", "model.gguf"}, {"gguf_quant", "GGUF Q6_K"}}, "GGUF Q6_K"},
        {"gguf_quant_ignored", {{"name", "model.safetensors"}, {"gguf_quant", "GGUF Q6_K"}, {"dtype", "BF16"}}, "BF16"},
        {"folders_kept", {{"name", "q8_dir/model.gguf"}}, "GGUF Q8_DIR"},
        {"nvfp4_first", {{"name", "x_nvfp4.safetensors"}, {"dtype", "U8"}}, "NVFP4"},
        {"int8_name", {{"name", "x_int8_convrot.safetensors"}, {"dtype", "BF16"}}, "INT8"},
        {"fp8_name", {{"name", "x_fp8_scaled.safetensors"}, {"dtype", "BF16"}}, "FP8"},
        {"mxfp8", {{"name", "x_mxfp8.safetensors"}, {"dtype", "F8_E4M3"}}, "MXFP8"},
        {"f8_e5m2", {{"name", "x.safetensors"}, {"dtype", "F8_E5M2"}}, "FP8"},
        {"i8", {{"name", "x.safetensors"}, {"dtype", "I8"}}, "INT8"},
        {"w4a8", {{"name", "qwen3vl_8b_w4a8.safetensors"}, {"dtype", "U8"}}, "FP4"},
        {"u8", {{"name", "x.safetensors"}, {"dtype", "U8"}}, "U8"},
        {"fp4_bf16", {{"name", "x_fp4.safetensors"}, {"dtype", "BF16"}}, "BF16"},
        {"bf16_lower", {{"name", "x.safetensors"}, {"dtype", "bf16"}}, "BF16"},
        {"f16", {{"name", "x.safetensors"}, {"dtype", "F16"}}, "FP16"},
        {"f32", {{"dtype", "F32"}}, "FP32"},
        {"i16", {{"name", "x.safetensors"}, {"dtype", "I16"}}, "I16"},
        {"nothing", {}, "?"},
        {"empty_and_null", {{"name", ""}, {"dtype", nullptr}}, "?"},
        {"invalid_utf8", {{"name", "\xff-Q5_K.gguf"}}, "GGUF Q5_K"},
    };
    for (const Case& c : cases) EXPECT_EQ(quant_label(c.info), c.label) << c.name;
}

// The whole base name must match, without case and after either separator, so a trailing .bak is
// enough to refuse a known name.
TEST(TechnicalLoras, ByBaseName) {
    EXPECT_EQ(TECHNICAL_LORAS().size(), 6u);
    EXPECT_TRUE(is_technical_lora("loras/Krea-2 Style Reference LoRA.safetensors"));
    EXPECT_TRUE(is_technical_lora("sub\\depth-control-lora.safetensors"));
    EXPECT_TRUE(is_technical_lora("MOSS_Image_Edit_LoRA_Rank_64_BF16.safetensors"));
    EXPECT_TRUE(is_technical_lora("moss_image_color_depth_control.safetensors"));
    EXPECT_FALSE(is_technical_lora("depth-control-lora.safetensors.bak"));
    EXPECT_FALSE(is_technical_lora("my_lora.safetensors"));
}

TEST(FamilyTables, Contents) {
    ASSERT_EQ(FAMILY_NAMES().size(), 10u);
    // The table is a sequence, so its order is pinned at both ends. The extra parentheses keep the
    // macro from splitting its arguments at the commas inside the template list and the braces.
    EXPECT_EQ(FAMILY_NAMES().front(), (std::pair<std::string, std::string>{"krea2", "Krea 2"}));
    EXPECT_EQ(FAMILY_NAMES().back(), (std::pair<std::string, std::string>{"flux1", "FLUX.1"}));
    EXPECT_EQ(FAMILY_OF_ARCH().size(), 17u);
    EXPECT_EQ(FAMILY_OF_ARCH().at("Lumina2"), "zimage");
    EXPECT_EQ(FAMILY_OF_ARCH().at("SD20"), "sd2");
    // Architecture names are looked up with their exact case, so a lower-case family id is not a
    // key.
    EXPECT_FALSE(FAMILY_OF_ARCH().contains("sdxl"));
    // Both separators are cut and the result is lower case, extension included.
    EXPECT_EQ(base_name("A\\B/C.Safetensors"), "c.safetensors");
    EXPECT_EQ(base_name("plain"), "plain");
}

}  // namespace
}  // namespace velmora::catalog
