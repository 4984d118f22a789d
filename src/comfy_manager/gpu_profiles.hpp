// GPU profiles: the detected GPU and the chosen profile key turn into the
// engine build variant, the engine's performance arguments and the texts
// that name the profile.
#pragma once

#include "comfy_manager/gpu_detect.hpp"
#include "core/json.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace velmora::comfy_manager {

// The 13 profile keys with their labels, in display order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 13> GPU_PROFILES = {{
    {"auto", "Авто (под видеокарту)"},
    {"balanced", "Баланс (VRAM + интерфейс)"},
    {"maxspeed", "Максимум скорости"},
    {"lowvram", "Экономия видеопамяти"},
    {"vram_24", "24+ ГБ VRAM (высокий)"},
    {"vram_16", "16 ГБ VRAM"},
    {"vram_12", "12 ГБ VRAM"},
    {"vram_8", "8 ГБ VRAM (Low VRAM)"},
    {"vram_6", "≤6 ГБ VRAM (минимум)"},
    {"amd_auto", "AMD Radeon · Авто"},
    {"amd_highvram", "AMD Radeon · 12–24 ГБ"},
    {"amd_lowvram", "AMD Radeon · ≤8 ГБ"},
    {"cpu", "Только процессор (CPU)"},
}};

// GPU_PROFILES as a JSON object, key to label.
JsonObject gpu_profiles_json();

// The engine configuration record of `gpu` under `profile` (an unknown key
// counts as "auto"): comfy_tag, comfy_commit, variant, gpu, gpu_profile,
// profile_label, profile_summary, extra_args (the profile's), custom (false).
// Pure.
JsonObject build_gpu_config(const GpuInfo& gpu, std::string_view profile = "auto");

}  // namespace velmora::comfy_manager
