// GPU profiles: the detected GPU and the chosen key give the build variant,
// the engine arguments and the texts; the user's own argument text is split
// like a shell line.
#include "comfy_manager/gpu_profiles.hpp"
#include "comfy_manager/shell_words.hpp"

#include <gtest/gtest.h>

namespace velmora::comfy_manager {
namespace {

// Copies the JSON array into plain strings, so that a mismatch is compared and printed as one list
// with its order kept.
std::vector<std::string> words(const JsonObject& cfg) {
    std::vector<std::string> out;
    for (const auto& a : cfg.at("extra_args").as_array()) out.emplace_back(a.as_string());
    return out;
}

// An empty label or summary means that the text is not compared, not that it should be empty; the
// boundary cases use this to look at the variant and arguments alone.
struct ProfileCase {
    std::string_view name;
    GpuInfo gpu;
    std::string profile;
    std::string variant;
    std::vector<std::string> args;
    std::string label;  // empty: not checked
    std::string summary;
};

class BuildGpuConfig : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(BuildGpuConfig, ChoosesVariantArgumentsAndTexts) {
    const auto& c = GetParam();
    const JsonObject cfg = build_gpu_config(c.gpu, c.profile);
    EXPECT_EQ(cfg.at("variant").as_string(), c.variant);
    EXPECT_EQ(words(cfg), c.args);
    if (!c.label.empty()) {
        EXPECT_EQ(cfg.at("profile_label").as_string(), c.label);
    }
    if (!c.summary.empty()) {
        EXPECT_EQ(cfg.at("profile_summary").as_string(), c.summary);
    }
    // Every configuration built from a profile is marked as not custom, whichever key was chosen.
    EXPECT_FALSE(cfg.at("custom").as_bool());
}

// The two cards differ in driver as well as memory: 572 is at or above the limit of 570 and gets
// the variant nvidia, while 566 is below it and gets nvidia_cu126.
const GpuInfo RTX4090{"nvidia", "NVIDIA GeForce RTX 4090", 24564, "572.16"};
const GpuInfo RTX3060{"nvidia", "NVIDIA GeForce RTX 3060", 12288, "566.36"};
const GpuInfo RX7800{"amd", "AMD Radeon RX 7800 XT", 16384, ""};
const GpuInfo A770{"intel", "Intel(R) Arc(TM) A770 Graphics", 16384, ""};
// The name belongs to neither Ada nor Blackwell, so no --fast is added, and the default driver
// keeps the variant at nvidia. That leaves the memory as the only thing that changes in the nv_
// cases.
GpuInfo nvidia(std::int64_t mb, std::string driver = "572.16") {
    return {"nvidia", "NVIDIA GeForce RTX 3080", mb, std::move(driver)};
}
GpuInfo amd(std::int64_t mb) {
    return {"amd", "AMD Radeon RX 6600", mb, ""};
}
const std::vector<std::string> PREVIEW = {"--preview-method", "auto"};
// The argument list shared by the profiles that do no more than reserve memory, given in GB as
// text.
std::vector<std::string> reserve(std::string r) {
    return {"--reserve-vram", std::move(r), "--preview-method", "auto"};
}
// On an AMD card the automatic choice takes this list from 10000 MB up and the low memory list
// below that; an unknown size, 0, also falls to the low one.
const std::vector<std::string> AMD_HIGH = {"--use-quad-cross-attention", "--reserve-vram", "1.4", "--preview-method",
                                           "auto"};
const std::vector<std::string> AMD_LOW = {"--use-quad-cross-attention", "--lowvram", "--reserve-vram", "1.2",
                                          "--fp16-vae", "--preview-method", "auto"};

// The nv_ cases sit on both sides of the limits: 20000 MB reserves 1.8, 19999 and 16000 reserve
// 1.5, 10000 reserves 1.2, 7500 reserves 1.0, and 7499 switches to --lowvram with 0.8. Labels show
// MB / 1024 rounded: 24564 becomes 24 and 10000 becomes 9.8. The variant follows the GPU and the
// arguments follow the profile, so amd_highvram on the RTX 3060 joins nvidia_cu126 to AMD
// arguments. The CPU entry uses the variant nvidia and gets --cpu only under auto.
INSTANTIATE_TEST_SUITE_P(
    ComfyManager, BuildGpuConfig,
    ::testing::Values(
        ProfileCase{"rtx4090_auto", RTX4090, "auto", "nvidia",
                    {"--reserve-vram", "1.8", "--preview-method", "auto", "--fast", "fp16_accumulation"},
                    "Авто · NVIDIA GeForce RTX 4090 (24 ГБ)", "Динамический VRAM, резерв 1.8 ГБ · FP16 Fast"},
        ProfileCase{"rtx3060_auto", RTX3060, "auto", "nvidia_cu126", reserve("1.2"),
                    "Авто · NVIDIA GeForce RTX 3060 (12 ГБ)", "Динамический VRAM, резерв 1.2 ГБ"},
        ProfileCase{"nv_20000", nvidia(20000), "auto", "nvidia", reserve("1.8"), "", ""},
        ProfileCase{"nv_19999", nvidia(19999), "auto", "nvidia", reserve("1.5"), "", ""},
        ProfileCase{"nv_16000", nvidia(16000), "auto", "nvidia", reserve("1.5"), "", ""},
        ProfileCase{"nv_10000", nvidia(10000), "auto", "nvidia", reserve("1.2"), "", ""},
        ProfileCase{"nv_7500", nvidia(7500), "auto", "nvidia", reserve("1.0"), "", ""},
        ProfileCase{"nv_7499", nvidia(7499), "auto", "nvidia",
                    {"--lowvram", "--reserve-vram", "0.8", "--preview-method", "auto"}, "", ""},
        ProfileCase{"driver_empty", nvidia(8000, ""), "auto", "nvidia", reserve("1.0"), "", ""},
        ProfileCase{"driver_570", nvidia(8000, "570.00"), "auto", "nvidia", reserve("1.0"), "", ""},
        ProfileCase{"driver_569", nvidia(8000, "569.99"), "auto", "nvidia_cu126", reserve("1.0"), "", ""},
        ProfileCase{"rx7800_auto", RX7800, "auto", "amd", AMD_HIGH, "AMD Авто · AMD Radeon RX 7800 XT (16 ГБ)",
                    "AMD оптимизация: Quad Cross-Attention, резерв 1.4 ГБ"},
        ProfileCase{"amd_10000", amd(10000), "auto", "amd", AMD_HIGH, "AMD Авто · AMD Radeon RX 6600 (9.8 ГБ)", ""},
        ProfileCase{"amd_9999", amd(9999), "auto", "amd", AMD_LOW, "", ""},
        ProfileCase{"amd_0", amd(0), "auto", "amd", AMD_LOW, "AMD Авто · AMD Radeon RX 6600 (0 ГБ)", ""},
        ProfileCase{"amd_auto_on_nvidia", RTX4090, "amd_auto", "nvidia", AMD_LOW,
                    "AMD Авто · NVIDIA GeForce RTX 4090 (24 ГБ)", ""},
        ProfileCase{"amd_highvram_any", RTX3060, "amd_highvram", "nvidia_cu126", AMD_HIGH, "AMD Radeon · 12–24 ГБ",
                    ""},
        ProfileCase{"maxspeed_amd", RX7800, "maxspeed", "amd",
                    {"--reserve-vram", "0.8", "--preview-method", "auto", "--use-quad-cross-attention"},
                    "Максимум скорости", "Минимальный резерв 0.8 ГБ, максимум скорости"},
        ProfileCase{"lowvram_ada", RTX4090, "lowvram", "nvidia",
                    {"--lowvram", "--reserve-vram", "1.5", "--preview-method", "auto"}, "", ""},
        ProfileCase{"cpu_auto", _CPU_FALLBACK, "auto", "nvidia", {"--cpu", "--preview-method", "auto"},
                    "Только процессор (CPU)", "Вычисления на CPU"},
        ProfileCase{"cpu_vram_24", _CPU_FALLBACK, "vram_24", "nvidia", reserve("1.8"), "24+ ГБ VRAM (высокий)", ""},
        ProfileCase{"intel_auto", A770, "auto", "intel", reserve("1.0"), "Авто · Intel(R) Arc(TM) A770 Graphics",
                    "Резерв 1.0 ГБ для интерфейса"},
        ProfileCase{"vram_6_amd", RX7800, "vram_6", "amd",
                    {"--lowvram", "--reserve-vram", "0.9", "--fp16-vae", "--preview-method", "auto",
                     "--use-quad-cross-attention"},
                    "≤6 ГБ VRAM (минимум)", "≤6 ГБ: lowvram + FP16 VAE, резерв 0.9 ГБ"}),
    [](const auto& info) { return std::string(info.param.name); });

// The stored key is the one really used, so "turbo" is written as "auto" and does not survive in
// the configuration.
TEST(BuildGpuConfig, UnknownKeyCountsAsAutoAndKeysKeepTheirOrder) {
    const JsonObject cfg = build_gpu_config(RTX4090, "turbo");
    EXPECT_EQ(cfg.at("gpu_profile").as_string(), "auto");
    std::vector<std::string> keys;
    // The JSON object iterates in insertion order, so this list pins the order in which the
    // builder adds its keys, not a sorted one.
    for (const auto& kv : cfg) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"comfy_tag", "comfy_commit", "variant", "gpu", "gpu_profile",
                                              "profile_label", "profile_summary", "extra_args", "custom"}));
}

struct SplitCase {
    std::string_view name;
    std::string text;
    std::vector<std::string> words;
};

// Both inputs that a shell would reject and those it accepts go through the same check, since the
// splitter returns words for each of them instead of failing.
class SplitShellWords : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitShellWords, SplitsLikeAShell) {
    EXPECT_EQ(split_shell_words(GetParam().text), GetParam().words);
}

// Inside double quotes a backslash is dropped only before a character it can escape, so
// C:\Models\x stays whole while \" becomes a quote. Outside quotes it is always dropped, which
// turns the same path into C:Modelsx. Quoted and bare parts that touch form one word. A text that
// cannot be parsed, with an open quote or a backslash at the end, is split at spaces with those
// characters kept: --a "b c gives three words, the second starting with the quote.
INSTANTIATE_TEST_SUITE_P(
    ComfyManager, SplitShellWords,
    ::testing::Values(SplitCase{"plain", "--lowvram --reserve-vram 2", {"--lowvram", "--reserve-vram", "2"}},
                      SplitCase{"single_quotes", "--x 'a \\ b'", {"--x", "a \\ b"}},
                      SplitCase{"double_quotes", R"(--p "C:\Models\x" "say \"hi\"")", {"--p", R"(C:\Models\x)", R"(say "hi")"}},
                      SplitCase{"unquoted_backslashes", R"(--p C:\Models\x)", {"--p", "C:Modelsx"}},
                      SplitCase{"joined_parts", R"(a"b c"'d')", {"ab cd"}},
                      SplitCase{"hash_is_ordinary", "--tag #1", {"--tag", "#1"}},
                      SplitCase{"unclosed_quote", "--a \"b c", {"--a", "\"b", "c"}},
                      SplitCase{"lone_backslash", "--a b\\", {"--a", "b\\"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::comfy_manager
