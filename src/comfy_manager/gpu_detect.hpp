// Finding the PC's primary graphics adapter. NVIDIA's query tool first, then
// the kernel's list of display devices under /sys/class/drm (this platform's
// video-controller list), then the CPU entry.
#pragma once

#include "core/json.hpp"
#include "platform/run_capture.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::comfy_manager {

struct GpuInfo {
    std::string vendor;  // "nvidia", "amd", "intel" or "cpu"
    std::string name;
    std::int64_t vram_mb = 0;  // MiB; 0 when unknown
    std::string driver;

    // {"vendor", "name", "vram_mb", "driver"}
    JsonObject to_json() const;
    bool operator==(const GpuInfo&) const = default;
};

// The CPU entry, "cpu", "CPU", 0 MiB, no driver: what code that needs a GPU
// before detection has run uses.
extern const GpuInfo _CPU_FALLBACK;

// Where detection looks; tests replace both.
struct GpuProbe {
    platform::CaptureRunner run = platform::run_capture;
    std::filesystem::path drm_root = "/sys/class/drm";
};

// Blocking (child processes, file reads): never call it on the event loop.
// Never fails: whatever goes wrong in a source moves on to the next.
//   1. `nvidia-smi --query-gpu=name,memory.total,driver_version
//      --format=csv,noheader,nounits` (5 s): the listed adapter with the
//      most memory (the earliest among equals).
//   2. Every cardN of `drm_root` by its PCI vendor (10de, 1002, 8086): the
//      first NVIDIA card; else the AMD card with the most memory (amdgpu's
//      mem_info_vram_total), else the Intel one with the most. Other
//      vendors (virtual display adapters) are ignored.
//   3. The CPU entry.
GpuInfo detect_gpu(const GpuProbe& probe = {});

// The leading decimal number of a driver version ("572.16" -> 572); 999 when
// it has none, so an unknown driver counts as a new one.
int _driver_major(std::string_view driver);

// Whether an NVIDIA adapter name belongs to the Ada or Blackwell generation.
bool _is_ada_or_blackwell(std::string_view name);

}  // namespace velmora::comfy_manager
