// The GPU and RAM the engine reports, with the operating system's RAM figure
// when the engine gives none. Figures are GiB rounded to one decimal.
#pragma once

#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::catalog {

struct GpuInfo {
    std::string name;        // cleaned device name
    std::string short_name;  // also without the vendor prefix
    double vram_gb = 0.0;
    std::string gen;  // "blackwell", "ada", "ampere", "turing", "amd" or "other"
    double ram_gb = 0.0;

    // {name, short_name, vram_gb, gen, ram_gb} in that order.
    JsonObject to_json() const;
};

// The API description's schema of GpuInfo::to_json().
Json gpu_info_schema();

// The device with the most VRAM (the first of equals) out of the engine's
// `devices` list; none for no devices or a device without name and VRAM.
// Unreadable VRAM figures count as 0.
std::optional<GpuInfo> gpu_info(const Json& devices, const Json& system = nullptr);
// `system.ram_total` or a flat `ram_total`, else the host reading.
double system_ram_gb(const Json& system = nullptr);
// The host's physical RAM; 0.0 when it cannot be read.
double _host_ram_gb();
// The device name without backend tag and allocator part; with `short_` also
// without the vendor prefix; "GPU" when nothing is left.
std::string _clean_gpu_name(std::string_view raw, bool short_ = false);

// The figure with `decimals` (0 or 1) decimals, halves to even on the exact
// double: 9.5 gives "10", 0.25 gives "0.2".
std::string fixed(double value, int decimals);

}  // namespace velmora::catalog
