// INTERIM (replaced by the engine manager's GPU detection): finds the PC's
// primary graphics adapter. Asks NVIDIA's query tool first, then the kernel's
// list of display devices under /sys/class/drm (in place of the Windows
// video-controller list), and falls back to the CPU entry.
#pragma once

#include "app/interim/command_runner.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::comfy_manager {

struct GpuInfo {
    std::string vendor;  // "nvidia", "amd", "intel" or "cpu"
    std::string name;
    std::int64_t vram_mb = 0;  // MiB; 0 when unknown
    std::string driver;

    // {"vendor", "name", "vram_mb", "driver"}
    JsonObject to_json() const;
};

// The CPU entry: "cpu", "CPU", 0 MiB, no driver.
GpuInfo cpu_entry();

// Where detection looks; tests replace both.
struct GpuProbe {
    CommandRunner run = run_command;
    std::filesystem::path drm_root = "/sys/class/drm";
};

// Blocking (child processes, file reads): never call it on the event loop.
// Never fails: whatever goes wrong in a query moves on to the next source.
//   1. `nvidia-smi --query-gpu=name,memory.total,driver_version
//      --format=csv,noheader,nounits` (5 s): the listed adapter with the
//      most memory (the earliest among equals).
//   2. Every cardN of `drm_root` by its PCI vendor: the first NVIDIA card;
//      else the AMD card with the most memory (amdgpu's mem_info_vram_total),
//      else the Intel one. Others (virtual display adapters) are ignored.
//   3. The CPU entry.
GpuInfo detect_gpu(const GpuProbe& probe = {});

}  // namespace velmora::comfy_manager
