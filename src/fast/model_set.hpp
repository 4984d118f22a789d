// Fast mode's fixed data: the model files it installs itself, its three
// presets, the size tier chosen from the engine's video memory and the
// snapping of an aspect ratio to a pixel budget.
#pragma once

#include "core/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::fast {

// One downloadable model file.
struct ModelFile {
    std::string_view key;
    std::string_view name;    // stored under this name in the engine folder
    std::string_view folder;  // "checkpoints", "loras" or "vae_approx"
    std::string_view path;    // the address after the hub: "/<repo>/resolve/main/<file>"
    std::int64_t size;        // exact bytes
    std::string_view license;

    // The download address on `hub` (scheme and host, no trailing slash).
    std::string url(std::string_view hub) const { return std::string(hub) + std::string(path); }
};

struct Preset {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    std::string_view checkpoint;           // FILES key
    std::optional<std::string_view> lora;  // FILES key of the acceleration LoRA
    std::string_view sampler;
    std::string_view scheduler;
    int steps_live;
    int steps_sketch;
    double cfg;
    bool turbo = false;
    bool custom_checkpoint = true;
};

// In this order: "sd15", "hyper2", "lcm", "turbo", "taesd_dec", "taesd_enc".
extern const std::array<ModelFile, 6> FILES;
// In this order: "hyper" (the default), "lcm", "turbo".
extern const std::array<Preset, 3> PRESETS;

// The row of that key; nullptr when none has it.
const ModelFile* find_file(std::string_view key);
const Preset* find_preset(std::string_view id);
// The preset of that id, "hyper" for any other.
const Preset& preset_or_default(std::string_view id);

// {"name", "vram_gb", "live", "sketch"} for the video memory in bytes (none
// or 0: unknown).
JsonObject tier_for(std::optional<std::int64_t> vram_bytes);

// Sides in multiples of 64, at least 256, with the ratio of w to h and a
// product near `area`; ties of the rounding go to the even multiple.
std::pair<int, int> snap_size(double w, double h, std::int64_t area);

}  // namespace velmora::fast
