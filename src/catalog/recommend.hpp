// Which build of a model suits the PC, and how much memory each build takes.
#pragma once

#include "catalog/records.hpp"
#include "core/json.hpp"

#include <optional>
#include <string>
#include <utility>

namespace velmora::catalog {

// The memory fit of one build.
struct VramCheck {
    double vram_est_gb = 0.0;
    std::optional<bool> vram_fits = std::nullopt;  // none without a GPU
    std::optional<bool> ram_fits = std::nullopt;   // none without a GPU
    std::string vram_note = "";

    // {vram_est_gb, vram_fits, ram_fits, vram_note}, none as null.
    JsonObject to_json() const;
};

// Why a build is recommended: its kind ("default" without a GPU reading,
// "optimal", "offload" or "minimal") and the figures of the machine it
// names (the GPU's short name, its VRAM and the RAM in whole GB, "" when
// unknown), so that a client says it in its own words.
struct Reason {
    std::string kind;
    std::string gpu = "", vram = "", ram = "";

    // The Russian text.
    std::string text() const;
    // {kind, gpu, vram, ram}.
    JsonObject to_json() const;
};

// (variant id, Russian reason); ("", "") for a preset without variants.
// `ram_gb` absent or not above 0: the host reading is used.
std::pair<std::string, std::string> recommend_variant(const Preset& preset, const Json& devices,
                                                      std::optional<double> ram_gb = std::nullopt);
// recommend_variant for the machine of the engine's "/system_stats" answer:
// its "devices" and its RAM (system_ram_gb).
std::pair<std::string, std::string> recommend_for_system(const Preset& preset, const Json& system);

// The build recommend_variant picks, with its reason as data.
struct Recommended {
    std::string variant;  // its id
    Reason reason;
};
// recommend_variant's choice; none for a preset without variants.
std::optional<Recommended> recommended(const Preset& preset, const Json& devices,
                                       std::optional<double> ram_gb = std::nullopt);

VramCheck variant_vram_check(const Preset& preset, const Variant& v, const Json& devices,
                             std::optional<double> ram_gb = std::nullopt);

}  // namespace velmora::catalog
