// GPU detection over a scripted query tool and a fabricated display-device
// tree: the NVIDIA tool's answer first, then the kernel's device list, then
// the CPU entry.
#include "comfy_manager/gpu_detect.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace velmora::comfy_manager {
namespace {

namespace fs = std::filesystem;

struct Card {
    std::string vendor;  // PCI vendor id, e.g. "0x1002"
    std::string device;
    std::string vram_bytes;  // "" when the driver reports none
};

// A tool that is missing (nullopt) and one that ran and failed (nonzero code) are separate inputs;
// both must lead on to the device list.
struct GpuCase {
    std::string_view name;
    std::optional<platform::CaptureResult> nvidia_smi;  // none: the tool is missing
    std::vector<Card> cards;
    GpuInfo expected;
};

class DetectGpu : public ::testing::TestWithParam<GpuCase> {};

TEST_P(DetectGpu, TakesTheFirstSourceThatNamesAnAdapter) {
    const auto& c = GetParam();
    velmora::testing::TempDir drm;
    for (std::size_t i = 0; i < c.cards.size(); ++i) {
        // Mirrors the layout of /sys/class/drm, where each card's PCI attributes lie in
        // cardN/device.
        const fs::path dev = drm.path() / ("card" + std::to_string(i)) / "device";
        fs::create_directories(dev);
        // The line end is part of the imitation, as kernel attribute files end with one; detection
        // has to trim it.
        std::ofstream(dev / "vendor") << c.cards[i].vendor << "\n";
        std::ofstream(dev / "device") << c.cards[i].device << "\n";
        // No file at all is written for an unknown size, since detection has to cope with a
        // missing file rather than an empty one.
        if (!c.cards[i].vram_bytes.empty())
            std::ofstream(dev / "mem_info_vram_total") << c.cards[i].vram_bytes;
    }
    fs::create_directories(drm.path() / "card0-HDMI-A-1");  // a connector, not a card
    GpuProbe probe;
    probe.drm_root = drm.path();
    // The checks inside the fake pin the exact query, because the answer is parsed by column:
    // name, memory, driver.
    probe.run = [&](const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
        EXPECT_EQ(argv, (std::vector<std::string>{"nvidia-smi", "--query-gpu=name,memory.total,driver_version",
                                                  "--format=csv,noheader,nounits"}));
        EXPECT_EQ(timeout, std::chrono::seconds(5));
        return c.nvidia_smi;
    };
    const GpuInfo g = detect_gpu(probe);
    EXPECT_EQ(g.to_json(), c.expected.to_json());
}

// With several adapters the largest memory wins and the first one keeps a tie: 24564.5 is cut to
// 24564, so B equals C and stays, and the line without a comma is skipped. Card memory is in
// bytes, and 8573157376 / 1048576 gives 8176 MB. Exit code 9 discards an answer that would parse.
// In the device list the NVIDIA card wins although it comes second and reports no memory, and an
// unknown vendor leaves the CPU entry.
INSTANTIATE_TEST_SUITE_P(
    ComfyManager, DetectGpu,
    ::testing::Values(
        GpuCase{"nvidia_tool",
                platform::CaptureResult{0, "NVIDIA GeForce RTX 4090, 24564, 572.16\n"},
                {},
                {"nvidia", "NVIDIA GeForce RTX 4090", 24564, "572.16"}},
        GpuCase{"most_memory_first_among_equals",
                platform::CaptureResult{0, "A, 8192, 1\nB, 24564.5, 2\nC, 24564, 3\nno comma line\n"},
                {},
                {"nvidia", "B", 24564, "2"}},
        GpuCase{"unknown_memory", platform::CaptureResult{0, "T4, [N/A]"}, {}, {"nvidia", "T4", 0, ""}},
        GpuCase{"tool_fails_amd_card",
                platform::CaptureResult{9, "NVIDIA X, 1, 1"},
                {{"0x8086", "0x4680", ""}, {"0x1002", "0x73ff", "8573157376"}, {"0x1af4", "0x1050", ""}},
                {"amd", "AMD Radeon GPU [1002:73ff]", 8176, ""}},
        GpuCase{"nvidia_card_wins",
                std::nullopt,
                {{"0x1002", "0x73ff", "8573157376"}, {"0x10de", "0x2684", ""}},
                {"nvidia", "NVIDIA GPU [10de:2684]", 0, ""}},
        GpuCase{"virtual_adapter_only", std::nullopt, {{"0x1234", "0x1111", ""}}, {"cpu", "CPU", 0, ""}},
        GpuCase{"nothing", platform::CaptureResult{0, "  \n"}, {}, {"cpu", "CPU", 0, ""}}),
    [](const auto& i) { return std::string(i.param.name); });


TEST(DetectGpu, AToolThatOutlivesItsTimeOutFallsThrough) {
    // The real runner on a shim that never answers within 5 s.
    velmora::testing::TempDir bin;
    const auto shim = bin.path() / "nvidia-smi";
    // exec keeps a single process, so ending it at the time-out leaves no sleep behind holding the
    // output pipe.
    std::ofstream(shim) << "#!/bin/sh\nexec sleep 30\n";
    std::filesystem::permissions(shim, std::filesystem::perms::owner_all);
    velmora::testing::ScopedEnv env;
    // The shim's folder comes first so that it hides a real nvidia-smi; the system folders stay
    // because the script must find sleep.
    env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
    GpuProbe probe;
    // This folder is never created, so the device list is empty and the CPU entry is the only
    // result left.
    probe.drm_root = bin.path() / "no-drm";
    EXPECT_EQ(detect_gpu(probe), _CPU_FALLBACK);
}

// An unreadable version counts as 999, newer than any limit, so an unknown driver does not lead to
// the build for older drivers.
TEST(DriverMajor, LeadingNumberElse999) {
    EXPECT_EQ(_driver_major(" 566.36 "), 566);
    EXPECT_EQ(_driver_major("32.0.15.6094"), 32);
    EXPECT_EQ(_driver_major(""), 999);
    EXPECT_EQ(_driver_major("N/A"), 999);
}

// The space after RTX is optional, as in RTX4060. L40 matches only as a whole word, so L40S does
// not, and the A in A4000 keeps its digits from counting as a 40 series number.
TEST(AdaOrBlackwell, ByNamePattern) {
    for (const char* name : {"NVIDIA GeForce RTX 4090", "NVIDIA GeForce RTX 5070 Ti", "NVIDIA GeForce RTX4060",
                             "NVIDIA RTX 6000 Ada Generation", "NVIDIA L40",
                             "NVIDIA RTX PRO 6000 Blackwell Workstation Edition"})
        EXPECT_TRUE(_is_ada_or_blackwell(name)) << name;
    for (const char* name : {"NVIDIA L40S", "NVIDIA GeForce RTX 3090", "NVIDIA RTX A4000"})
        EXPECT_FALSE(_is_ada_or_blackwell(name)) << name;
}

}  // namespace
}  // namespace velmora::comfy_manager
