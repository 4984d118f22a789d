/*
 * Checks which variant is recommended for a given card and amount of RAM, and the wording that
 * explains it. Each table case turns its hardware into a device list and passes it to
 * recommend_variant, recommended and variant_vram_check, whose answers must agree with one
 * expected row. The host RAM reader is process-wide and is replaced for the length of a case, so
 * cases must not run at once in one process. The later tests build small presets to isolate
 * missing variants, checkpoints, ties and label ranking.
 */
#include "catalog/recommend.hpp"

#include "catalog/host_ram.hpp"
#include "catalog/presets.hpp"

#include <gtest/gtest.h>

#include <map>

namespace velmora::catalog {
namespace {

using testing::FixedHostRam;
using testing::GIB;

// Sizes go in as bytes, so 12 becomes 12884901888. A size of 0 still yields a device in the list,
// which is a different input from having no list at all.
Json card(const char* name, double vram_gib) {
    return JsonArray{JsonObject{{"name", name}, {"vram_total", static_cast<std::int64_t>(vram_gib * GIB)}}};
}

const Preset& krea() {
    return *PRESET_BY_ID().at("krea2-turbo");
}

// Throwing on an unknown id makes a misspelt key in a case's maps fail the test. The reference
// points into p and must not outlive it.
const Variant& variant_of(const Preset& p, std::string_view id) {
    for (const Variant& v : p.variants)
        if (v.id == id) return v;
    throw std::out_of_range(std::string(id));
}

struct Example {
    const char* name;
    // Null means no device list is passed at all, and vram is then unused.
    const char* gpu;
    double vram;
    // Three inputs are distinct here: a number is used as given, nullopt means unknown, and 0.0
    // makes the host reading count.
    std::optional<double> ram;
    std::uint64_t host_bytes;
    const char* variant;
    const char* reason;
    // Variants left out of the map are not checked, so an empty map tests the choice and reason
    // alone.
    std::map<std::string, std::string> notes;  // variant id to its note
    // The inner optional is an expected value too: nullopt says the fit must be undecided, which
    // is not the same as false. The default lets most cases leave the map out.
    std::map<std::string, std::optional<bool>> ram_fits = {};
};

class Recommendation : public ::testing::TestWithParam<Example> {};

TEST_P(Recommendation, ChoosesAndExplains) {
    const Example& ex = GetParam();
    // The reading must be in place before the first call and stays until the end of the test, so
    // the RAM of the machine running the tests cannot sway a result.
    FixedHostRam host(ex.host_bytes);
    const Json devices = ex.gpu != nullptr ? card(ex.gpu, ex.vram) : Json(nullptr);
    // Memory alone does not settle the choice. Case rx7900xtx has more VRAM than rtx4080_32 and
    // the same RAM, yet gets q6k where the other gets fp8.
    const auto [id, reason] = recommend_variant(krea(), devices, ex.ram);
    EXPECT_EQ(id, ex.variant);
    EXPECT_EQ(reason, ex.reason);
    // The reason's data say the same as its text.
    EXPECT_EQ(recommended(krea(), devices, ex.ram)->reason.text(), ex.reason);
    // Notes are checked for variants that were not chosen as well, because a listing shows one
    // beside every variant.
    for (const auto& [vid, note] : ex.notes)
        EXPECT_EQ(variant_vram_check(krea(), variant_of(krea(), vid), devices, ex.ram).vram_note, note)
            << vid;
    // A false here does not by itself exclude a variant: in rtx4080_9_5 fp8 is chosen although its
    // ram_fits is false, while at 8 GB the choice drops to q6k. Unknown RAM counts as enough, so
    // bf16 is true in rtx3060_ram_unknown.
    for (const auto& [vid, fits] : ex.ram_fits)
        EXPECT_EQ(variant_vram_check(krea(), variant_of(krea(), vid), devices, ex.ram).ram_fits, fits) << vid;
}

// The offloaded amounts follow one sum: the estimate less the card's VRAM, plus about 4.5 for the
// encoder. For bf16 on 12 GB that is 26.7 - 12 + 4.5 = 19.2, and for q4km on 8 GB it is 9.2 - 8 +
// 4.5 = 5.7. The RAM must exceed the amount by a margin: 5.7 is refused with 8 GB and accepted
// with 16. The reason rounds RAM to whole numbers, so 9.5 reads as 10.
INSTANTIATE_TEST_SUITE_P(
    Krea2Turbo, Recommendation,
    ::testing::Values(
        Example{"rtx3060_32",
                "NVIDIA GeForce RTX 3060",
                12,
                32.0,
                0,
                "q4km",
                "Оптимально для RTX 3060 (12 ГБ VRAM, 32 ГБ ОЗУ)",
                {{"q4km", "~9.2 ГБ VRAM · помещается целиком"},
                 {"q6k", "~12.1 ГБ VRAM · выгрузка ~4.6 ГБ в ОЗУ"},
                 {"bf16", "~26.7 ГБ VRAM · выгрузка ~19.2 ГБ в ОЗУ"}}},
        Example{"rtx3060_16",
                "NVIDIA GeForce RTX 3060",
                12,
                16.0,
                0,
                "q4km",
                "Оптимально для RTX 3060 (12 ГБ VRAM, 16 ГБ ОЗУ)",
                {{"bf16", "~26.7 ГБ VRAM · не хватит VRAM и ОЗУ (~19 ГБ ОЗУ)"}},
                {{"bf16", false}}},
        Example{"rtx3060_ram_unknown",
                "NVIDIA GeForce RTX 3060",
                12,
                std::nullopt,
                0,
                "q4km",
                "Оптимально для RTX 3060 (12 ГБ VRAM)",
                {{"bf16", "~26.7 ГБ VRAM · выгрузка ~19.2 ГБ в ОЗУ"}},
                {{"bf16", true}}},
        Example{"rtx5070",
                "NVIDIA GeForce RTX 5070",
                12,
                32.0,
                0,
                "nvfp4",
                "Оптимально для RTX 5070 (12 ГБ VRAM, 32 ГБ ОЗУ)",
                {}},
        Example{"rtx4090",
                "NVIDIA GeForce RTX 4090",
                24,
                64.0,
                0,
                "fp8",
                "Оптимально для RTX 4090 (24 ГБ VRAM, 64 ГБ ОЗУ)",
                {}},
        Example{"rtx5090",
                "NVIDIA GeForce RTX 5090",
                32,
                64.0,
                0,
                "bf16",
                "Оптимально для RTX 5090 (32 ГБ VRAM, 64 ГБ ОЗУ)",
                {}},
        Example{"rx7900xtx",
                "AMD Radeon RX 7900 XTX",
                24,
                32.0,
                0,
                "q6k",
                "Оптимально для Radeon RX 7900 XTX (24 ГБ VRAM, 32 ГБ ОЗУ)",
                {}},
        Example{"rtx4080_32",
                "NVIDIA GeForce RTX 4080",
                16,
                32.0,
                0,
                "fp8",
                "Оптимально для RTX 4080 (16 ГБ VRAM, 32 ГБ ОЗУ)",
                {{"fp8", "~14.5 ГБ VRAM · помещается (энкодер в ОЗУ)"}}},
        Example{"rtx4080_8",
                "NVIDIA GeForce RTX 4080",
                16,
                8.0,
                0,
                "q6k",
                "Оптимально для RTX 4080 (16 ГБ VRAM, 8 ГБ ОЗУ)",
                {{"fp8", "~14.5 ГБ VRAM · мало ОЗУ для энкодера (~6 ГБ)"}}},
        Example{"rtx4080_9_5",
                "NVIDIA GeForce RTX 4080",
                16,
                9.5,
                0,
                "fp8",
                "Оптимально для RTX 4080 (16 ГБ VRAM, 10 ГБ ОЗУ)",
                {{"fp8", "~14.5 ГБ VRAM · мало ОЗУ для энкодера (~6 ГБ)"}},
                {{"fp8", false}}},
        Example{"rtx4060_16",
                "NVIDIA GeForce RTX 4060",
                8,
                16.0,
                0,
                "q4km",
                "Оптимально с выгрузкой в ОЗУ (RTX 4060 8 ГБ VRAM, 16 ГБ ОЗУ)",
                {{"q4km", "~9.2 ГБ VRAM · выгрузка ~5.7 ГБ в ОЗУ"}}},
        Example{"rtx4060_8",
                "NVIDIA GeForce RTX 4060",
                8,
                8.0,
                0,
                "q4km",
                "Минимальный размер для RTX 4060 (8 ГБ VRAM, 8 ГБ ОЗУ — может не хватить памяти)",
                {{"q4km", "~9.2 ГБ VRAM · не хватит VRAM и ОЗУ (~6 ГБ ОЗУ)"}}},
        Example{"rtx3080_4",
                "NVIDIA GeForce RTX 3080",
                10,
                4.0,
                0,
                "q4km",
                "Минимальный размер для RTX 3080 (10 ГБ VRAM, 4 ГБ ОЗУ — может не хватить памяти)",
                {}},
        Example{"no_devices",
                nullptr,
                0,
                32.0,
                0,
                "q4km",
                "Рекомендуется по умолчанию",
                {{"q4km", "~9.2 ГБ VRAM"}},
                {{"q4km", std::nullopt}}},
        Example{"no_vram",
                "NVIDIA GeForce RTX 4090",
                0,
                32.0,
                0,
                "q4km",
                "Рекомендуется по умолчанию",
                {{"q4km", "~9.2 ГБ VRAM"}}},
        Example{"ram_zero_uses_host",
                "NVIDIA GeForce RTX 3060",
                12,
                0.0,
                16 * GIB,
                "q4km",
                "Оптимально для RTX 3060 (12 ГБ VRAM, 16 ГБ ОЗУ)",
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a card the estimate is still given but both fits are null, not false. The default dump
// escapes non-ASCII letters, and the raw string keeps those backslashes as they are, so the text
// is compared in its escaped form.
TEST(Recommendation, FitRecordWithoutGpu) {
    const auto check = variant_vram_check(krea(), krea().variants.front(), nullptr, 32.0);
    EXPECT_EQ(dumps(check.to_json()), R"({"vram_est_gb": 9.2, "vram_fits": null, "ram_fits": null, )"
                                      R"("vram_note": "~9.2 \u0413\u0411 VRAM"})");
}

// An empty variant list gives two empty strings instead of an exception, even with a capable card.
TEST(Recommendation, PresetWithoutVariants) {
    const Preset empty{
        .id = "x", .name = "X", .family = "sd15", .description = "", .variants = {}, .loader = "unet"};
    EXPECT_EQ(recommend_variant(empty, card("RTX 4090", 24), 32.0),
              (std::pair<std::string, std::string>{"", ""}));
}

// The offloaded part is just 8.5 - 8 = 0.5, with no encoder added as in the table above, since a
// checkpoint preset lists no separate one.
TEST(Recommendation, CheckpointCountsNoEncoder) {
    const Preset& sdxl = *PRESET_BY_ID().at("sdxl");
    const Json devices = card("NVIDIA GeForce RTX 4060", 8);
    EXPECT_EQ(recommend_variant(sdxl, devices, 16.0).second,
              "Оптимально с выгрузкой в ОЗУ (RTX 4060 8 ГБ VRAM, 16 ГБ ОЗУ)");
    EXPECT_EQ(variant_vram_check(sdxl, sdxl.variants.front(), devices, 16.0).vram_note,
              "~8.5 ГБ VRAM · выгрузка ~0.5 ГБ в ОЗУ");
}

// All variants here share one small file, so neither size nor memory can separate them and the
// label and list order decide.
TEST(Recommendation, EqualKeysKeepListOrderAndLabelsIgnoreCase) {
    const File main = _f("a/b", "m.gguf", "diffusion_models", 4.0);
    const Preset twins{.id = "t",
                       .name = "T",
                       .family = "sd15",
                       .description = "",
                       .variants = {Variant{.id = "first", .label = "gguf q4", .main = main},
                                    Variant{.id = "second", .label = "GGUF Q4", .main = main},
                                    Variant{.id = "base", .label = "Base 1.0", .main = main}},
                       .loader = "checkpoint"};
    // The first two labels differ only in case and must rank equal, which leaves the earlier one
    // in front. A case-sensitive reading would let them rank apart, and an unstable sort could
    // swap them.
    EXPECT_EQ(recommend_variant(twins, card("NVIDIA GeForce RTX 4090", 24), 64.0).first, "first");
    // MXFP8 is an FP8 build: 9.5 on Ada beats the GGUF Q8's 8.4; NVFP4 loses off Blackwell.
    const Preset labels{.id = "l",
                        .name = "L",
                        .family = "sd15",
                        .description = "",
                        .variants = {Variant{.id = "nv", .label = "NVFP4", .main = main},
                                     Variant{.id = "q8", .label = "GGUF Q8_0", .main = main},
                                     Variant{.id = "mx", .label = "MXFP8", .main = main}},
                        .loader = "checkpoint"};
    EXPECT_EQ(recommend_variant(labels, card("NVIDIA GeForce RTX 4090", 24), 64.0).first, "mx");
    // The same three variants on another card generation: the MXFP8 build loses its lead and the
    // GGUF Q8 wins.
    EXPECT_EQ(recommend_variant(labels, card("NVIDIA GeForce RTX 3060", 12), 64.0).first, "q8");
}

}  // namespace
}  // namespace velmora::catalog
