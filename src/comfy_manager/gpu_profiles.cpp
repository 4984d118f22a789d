/*
 * Turns a detected adapter and a profile key into one JSON record for starting the engine.
 * build_gpu_config reduces an unknown key to "auto", lets choose pick the arguments, label and
 * summary as one Rule, and adds the build variant, which variant_of derives from the adapter
 * alone. The GPU_PROFILES table supplies the labels and also decides which keys are valid. Nothing
 * is kept between calls.
 */
#include "comfy_manager/gpu_profiles.hpp"

#include "comfy_manager/release.hpp"
#include "core/py.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace velmora::comfy_manager {
namespace {

// Returns an empty view for an unknown key. is_profile takes that as "not a profile", so a table
// entry with an empty label would be treated as unknown.
std::string_view label_of(std::string_view key) {
    for (const auto& [k, label] : GPU_PROFILES)
        if (k == key) return label;
    return {};
}

bool is_profile(std::string_view key) {
    return !label_of(key).empty();
}

// Whole values without a decimal point (24, 8, 0), others with their tenth (9.8).
std::string short_gb(std::int64_t vram_mb) {
    if (vram_mb == 0) return "0";
    // One decimal is kept: 10035 MiB / 1024 is 9.7998 and becomes 9.8, while 24564 MiB gives
    // 23.99, rounds to 24.0 and prints as "24".
    const double gb = py_round(static_cast<double>(vram_mb) / 1024.0, 1);
    // The 1e15 bound keeps the cast within the range of long long.
    if (gb == std::floor(gb) && std::fabs(gb) < 1e15) return std::to_string(static_cast<long long>(gb));
    return float_repr(gb);
}

struct Rule {
    std::vector<std::string> args;
    std::string label;
    std::string summary;
};

// The first matching branch wins, so the order matters: explicit keys come before the automatic
// AMD and NVIDIA choices. `prof` must already be a known key or "auto", because the last branches
// take whatever is left.
Rule choose(const GpuInfo& gpu, const std::string& prof) {
    // An "amd_" key counts as AMD even when the detected adapter is from another vendor.
    const bool is_amd = gpu.vendor == "amd" || prof.rfind("amd_", 0) == 0;
    const bool ada_bw = gpu.vendor == "nvidia" && _is_ada_or_blackwell(gpu.name);
    const std::string key_label(label_of(prof));
    const auto fast = [&](Rule r) {
        if (ada_bw) r.args.insert(r.args.end(), {"--fast", "fp16_accumulation"});
        return r;
    };
    const auto quad = [&](Rule r) {
        if (is_amd) r.args.emplace_back("--use-quad-cross-attention");
        return r;
    };
    // ada_bw requires an NVIDIA vendor, so an Ada or Blackwell card gets the fp16 flag, an AMD
    // card gets quad attention, and other adapters get the rule unchanged.
    const auto fast_else_quad = [&](Rule r) { return ada_bw ? fast(std::move(r)) : quad(std::move(r)); };
    const std::string amd_auto_label = "AMD Авто · " + gpu.name + " (" + short_gb(gpu.vram_mb) + " ГБ)";

    // The "cpu" key overrides any detected GPU. A machine without one comes here only under
    // "auto"; an explicit VRAM key still gets its own arguments.
    if (prof == "cpu" || (prof == "auto" && gpu.vendor == "cpu"))
        return {{"--cpu", "--preview-method", "auto"}, std::string(label_of("cpu")), "Вычисления на CPU"};
    if (prof == "maxspeed")
        return fast_else_quad({{"--reserve-vram", "0.8", "--preview-method", "auto"},
                               key_label,
                               "Минимальный резерв 0.8 ГБ, максимум скорости"});
    if (prof == "balanced")
        return fast_else_quad({{"--reserve-vram", "1.6", "--preview-method", "auto"},
                               key_label,
                               "Резерв 1.6 ГБ для плавного 2D/3D-холста"});
    if (prof == "lowvram")
        return quad({{"--lowvram", "--reserve-vram", "1.5", "--preview-method", "auto"},
                     key_label,
                     "Постепенная выгрузка весов (экономия VRAM)"});
    if (prof == "vram_24")
        return fast_else_quad({{"--reserve-vram", "1.8", "--preview-method", "auto"},
                               key_label,
                               "24+ ГБ: динамический VRAM, резерв 1.8 ГБ"});
    if (prof == "vram_16")
        return fast_else_quad({{"--reserve-vram", "1.5", "--preview-method", "auto"},
                               key_label,
                               "16 ГБ: динамический VRAM, резерв 1.5 ГБ"});
    if (prof == "vram_12")
        return quad({{"--normalvram", "--reserve-vram", "1.4", "--preview-method", "auto"},
                     key_label,
                     "12 ГБ: normalvram, резерв 1.4 ГБ"});
    if (prof == "vram_8")
        return quad({{"--lowvram", "--reserve-vram", "1.2", "--preview-method", "auto"},
                     key_label,
                     "8 ГБ: lowvram, резерв 1.2 ГБ"});
    if (prof == "vram_6")
        return quad({{"--lowvram", "--reserve-vram", "0.9", "--fp16-vae", "--preview-method", "auto"},
                     key_label,
                     "≤6 ГБ: lowvram + FP16 VAE, резерв 0.9 ГБ"});
    const bool amd_vendor_auto = (prof == "amd_auto" || prof == "auto") && gpu.vendor == "amd";
    // An AMD card with 12272 MiB under "auto" takes this branch. One whose memory is unknown (0)
    // falls through to the low-memory branch below.
    if (prof == "amd_highvram" || (amd_vendor_auto && gpu.vram_mb >= 10000))
        return {{"--use-quad-cross-attention", "--reserve-vram", "1.4", "--preview-method", "auto"},
                prof == "amd_highvram" ? key_label : amd_auto_label,
                "AMD оптимизация: Quad Cross-Attention, резерв 1.4 ГБ"};
    // "amd_auto" on an adapter of another vendor also ends here whatever its memory, since
    // amd_vendor_auto needs the AMD vendor.
    if (prof == "amd_lowvram" || prof == "amd_auto" || (prof == "auto" && gpu.vendor == "amd"))
        return {{"--use-quad-cross-attention", "--lowvram", "--reserve-vram", "1.2", "--fp16-vae",
                 "--preview-method", "auto"},
                prof == "amd_lowvram" ? key_label : amd_auto_label,
                "AMD оптимизация: Quad Cross-Attention + Low VRAM + FP16 VAE"};
    // Only "auto" is left by now, because each other key has returned above.
    if (gpu.vendor == "nvidia") {
        const std::int64_t mb = gpu.vram_mb;
        // For example 12282 MiB reserves "1.2", 8188 MiB "1.0" and 6144 MiB "0.8". Unknown memory
        // (0) also lands in the last tier.
        const std::string reserve = mb >= 20000   ? "1.8"
                                    : mb >= 16000 ? "1.5"
                                    : mb >= 10000 ? "1.2"
                                    : mb >= 7500  ? "1.0"
                                                  : "0.8";
        Rule r{{"--reserve-vram", reserve, "--preview-method", "auto"},
               "Авто · " + gpu.name + " (" + short_gb(mb) + " ГБ)",
               "Динамический VRAM, резерв " + reserve + " ГБ" + (ada_bw ? " · FP16 Fast" : "")};
        // The string "0.8" doubles as the mark of the smallest tier, so changing that tier's
        // reserve means changing this test too.
        if (reserve == "0.8") r.args.insert(r.args.begin(), "--lowvram");
        return fast(std::move(r));
    }
    return {{"--reserve-vram", "1.0", "--preview-method", "auto"},
            "Авто · " + gpu.name,
            "Резерв 1.0 ГБ для интерфейса"};
}

// The profile plays no part here. A driver "566.36" gives 566 and selects nvidia_cu126; a driver
// without a number counts as 999 and selects nvidia, which is also the answer for the CPU entry.
std::string variant_of(const GpuInfo& gpu) {
    if (gpu.vendor == "nvidia") return _driver_major(gpu.driver) >= 570 ? "nvidia" : "nvidia_cu126";
    if (gpu.vendor == "amd") return "amd";
    if (gpu.vendor == "intel") return "intel";
    return "nvidia";
}

}  // namespace

JsonObject gpu_profiles_json() {
    JsonObject o;
    for (const auto& [k, label] : GPU_PROFILES) o[k] = label;
    return o;
}

JsonObject build_gpu_config(const GpuInfo& gpu, std::string_view profile) {
    // The reduced key is also what gpu_profile records, so the record never holds an unknown key.
    const std::string prof = is_profile(profile) ? std::string(profile) : "auto";
    Rule rule = choose(gpu, prof);
    JsonArray args;
    for (auto& a : rule.args) args.emplace_back(std::move(a));
    JsonObject o;
    o["comfy_tag"] = COMFY_TAG;
    o["comfy_commit"] = COMFY_COMMIT;
    o["variant"] = variant_of(gpu);
    o["gpu"] = gpu.to_json();
    o["gpu_profile"] = prof;
    o["profile_label"] = std::move(rule.label);
    o["profile_summary"] = std::move(rule.summary);
    o["extra_args"] = std::move(args);
    o["custom"] = false;
    return o;
}

}  // namespace velmora::comfy_manager
