/*
 * Holds the tables of model files and presets, the lookups into them and two size calculations. A
 * preset names its checkpoint and LoRA by FILES key, so find_preset followed by find_file leads
 * from a preset id to what has to be downloaded. The tables are constant, so the pointers and
 * references handed out stay valid while the program runs.
 */
#include "fast/model_set.hpp"

#include "core/py.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::fast {

// The size must match the served file to the byte: the installer uses it to recognise a file
// already present and to check a finished transfer. The stored name may differ from the end of the
// address, as it does for "lcm".
const std::array<ModelFile, 6> FILES = {{
    {"sd15", "v1-5-pruned-emaonly.safetensors", "checkpoints",
     "/stable-diffusion-v1-5/stable-diffusion-v1-5/resolve/main/v1-5-pruned-emaonly.safetensors", 4265146304,
     "CreativeML OpenRAIL-M"},
    {"hyper2", "Hyper-SD15-2steps-lora.safetensors", "loras",
     "/ByteDance/Hyper-SD/resolve/main/Hyper-SD15-2steps-lora.safetensors", 269127064,
     "ByteDance Hyper-SD — licence for SD1.5 LoRAs not stated in the repo; check before commercial use"},
    {"lcm", "lcm-lora-sdv1-5.safetensors", "loras",
     "/latent-consistency/lcm-lora-sdv1-5/resolve/main/pytorch_lora_weights.safetensors", 134621556, "OpenRAIL++"},
    {"turbo", "sd_turbo.safetensors", "checkpoints", "/stabilityai/sd-turbo/resolve/main/sd_turbo.safetensors",
     5214561328, "Stability AI Community License (free under US$1M annual revenue)"},
    {"taesd_dec", "taesd_decoder.safetensors", "vae_approx",
     "/madebyollin/taesd/resolve/main/taesd_decoder.safetensors", 4895612, "MIT"},
    {"taesd_enc", "taesd_encoder.safetensors", "vae_approx",
     "/madebyollin/taesd/resolve/main/taesd_encoder.safetensors", 4895600, "MIT"},
}};

// The two step counts are live first, then sketch: "lcm" takes 3 for a brush frame and 4 for a
// sketch. The first row is what preset_or_default falls back to, so the order matters.
const std::array<Preset, 3> PRESETS = {{
    {"hyper", "SD 1.5 · Hyper-SD", "2 steps. Fastest with any SD 1.5 model and your SD 1.5 LoRAs.", "sd15",
     "hyper2", "euler", "sgm_uniform", 2, 2, 1.0, false, true},
    {"lcm", "SD 1.5 · LCM", "4 steps. Clear open licence, works with any SD 1.5 model.", "sd15", "lcm", "lcm",
     "sgm_uniform", 3, 4, 1.0, false, true},
    {"turbo", "SD-Turbo", "1 step, 512 px. Its own base model; styles cannot be changed.", "turbo", std::nullopt,
     "euler_ancestral", "normal", 1, 1, 1.0, true, false},
}};

const ModelFile* find_file(std::string_view key) {
    for (const auto& f : FILES)
        if (f.key == key) return &f;
    return nullptr;
}

const Preset* find_preset(std::string_view id) {
    for (const auto& p : PRESETS)
        if (p.id == id) return &p;
    return nullptr;
}

const Preset& preset_or_default(std::string_view id) {
    const Preset* p = find_preset(id);
    return p ? *p : PRESETS[0];
}

JsonObject tier_for(std::optional<std::int64_t> vram_bytes) {
    // Unknown memory becomes 0, which the tests below exclude from the smaller tiers; it gets the
    // largest one, with "vram_gb" null.
    const double gb = double(vram_bytes.value_or(0)) / 1073741824.0;
    const auto tier = [&](std::string_view name, int live, int sketch) {
        JsonObject t;
        t["name"] = name;
        t["vram_gb"] = gb != 0 ? Json(py_round(gb, 1)) : Json(nullptr);
        t["live"] = live;
        t["sketch"] = sketch;
        return t;
    };
    if (gb != 0 && gb < 7.5) return tier("6–8 GB", 384, 512);
    if (gb != 0 && gb < 13) return tier("10–12 GB", 512, 512);
    return tier("16 GB+", 512, 768);
}

std::pair<int, int> snap_size(double w, double h, std::int64_t area) {
    // The engine is never asked for a latent longer than ten times its
    // width (or the other way round): a request of 1 × 100000 would snap to
    // one side of six figures. Negative sides count as zero.
    constexpr double MAX_RATIO = 10.0;
    w = std::max(w, 0.0);
    h = std::max(h, 0.0);
    // The width is limited first, then the height against the limited width: 1 × 100000 becomes 1
    // × 10, and a zero side makes both zero.
    w = std::min(w, h * MAX_RATIO);
    h = std::min(h, w * MAX_RATIO);
    // Scales both sides so that their product meets the area before rounding. For 16 × 9 and
    // 262144, k is about 42.67; the sides 682.7 and 384 become 704 and 384. The inner max avoids a
    // division by zero, and 0 × 0 ends as 256 × 256.
    const double k = std::sqrt(double(area) / std::max(w * h, 1.0));
    const auto side = [&](double v) { return std::max(256, 64 * int(py_round(v * k / 64.0))); };
    return {side(w), side(h)};
}

}  // namespace velmora::fast
