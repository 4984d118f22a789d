// GPU detection over a scripted query tool and a fabricated display-device
// tree: the NVIDIA tool's answer first, then the kernel's device list, then
// the CPU entry.
#include "app/interim/gpu_detect.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace velmora::comfy_manager {
namespace {

namespace fs = std::filesystem;

// One fabricated adapter. Its position in GpuCase::cards gives the directory name, so the first
// entry becomes card0/device and the second card1/device. The strings are written to files there
// as they stand.
struct Card {
    std::string vendor;  // PCI vendor id, e.g. "0x1002"
    std::string device;
    std::string vram_bytes;  // "" when the driver reports none
};

struct GpuCase {
    std::string_view name;
    std::optional<CommandResult> nvidia_smi;  // none: the tool is missing
    std::vector<Card> cards;
    GpuInfo expected;
};

class DetectGpu : public ::testing::TestWithParam<GpuCase> {};

TEST_P(DetectGpu, TakesTheFirstSourceThatNamesAnAdapter) {
    const auto& c = GetParam();
    velmora::testing::TempDir drm;
    for (std::size_t i = 0; i < c.cards.size(); ++i) {
        const fs::path dev = drm.path() / ("card" + std::to_string(i)) / "device";
        fs::create_directories(dev);
        std::ofstream(dev / "vendor") << c.cards[i].vendor << "\n";
        std::ofstream(dev / "device") << c.cards[i].device << "\n";
        // An empty vram_bytes leaves the file out altogether, so the probe meets a missing file
        // rather than an empty one.
        if (!c.cards[i].vram_bytes.empty())
            std::ofstream(dev / "mem_info_vram_total") << c.cards[i].vram_bytes;
    }
    fs::create_directories(drm.path() / "card0-HDMI-A-1");  // a connector, not a card
    GpuProbe probe;
    probe.drm_root = drm.path();
    // Takes the place of starting a process: every call gets the case's scripted answer, nullopt
    // meaning that the tool could not be run. The time limit is ignored.
    probe.run = [&](const std::vector<std::string>& argv, std::chrono::milliseconds) {
        EXPECT_EQ(argv.front(), "nvidia-smi");
        return c.nvidia_smi;
    };
    const GpuInfo g = detect_gpu(probe);
    EXPECT_EQ(g.to_json(), c.expected.to_json());
}

// A non-zero exit code discards the tool's output even when it would parse, as in
// tool_fails_amd_card. There 8573157376 bytes / 1048576 gives 8176 MiB, and the 0x8086 card listed
// earlier is passed over. In most_memory_first_among_equals, B's 24564.5 is cut to 24564, which
// equals C, and B stands first. An NVIDIA card beats an AMD card with a lower number, even with no
// memory figure.
INSTANTIATE_TEST_SUITE_P(
    App, DetectGpu,
    ::testing::Values(
        GpuCase{"nvidia_tool",
                CommandResult{0, "NVIDIA GeForce RTX 4090, 24564, 572.16\n"},
                {},
                {"nvidia", "NVIDIA GeForce RTX 4090", 24564, "572.16"}},
        GpuCase{"most_memory_first_among_equals",
                CommandResult{0, "A, 8192, 1\nB, 24564.5, 2\nC, 24564, 3\nno comma line\n"},
                {},
                {"nvidia", "B", 24564, "2"}},
        GpuCase{"unknown_memory", CommandResult{0, "T4, [N/A]"}, {}, {"nvidia", "T4", 0, ""}},
        GpuCase{"tool_fails_amd_card",
                CommandResult{9, "NVIDIA X, 1, 1"},
                {{"0x8086", "0x4680", ""}, {"0x1002", "0x73ff", "8573157376"}, {"0x1af4", "0x1050", ""}},
                {"amd", "AMD Radeon GPU [1002:73ff]", 8176, ""}},
        GpuCase{"nvidia_card_wins",
                std::nullopt,
                {{"0x1002", "0x73ff", "8573157376"}, {"0x10de", "0x2684", ""}},
                {"nvidia", "NVIDIA GPU [10de:2684]", 0, ""}},
        GpuCase{"virtual_adapter_only", std::nullopt, {{"0x1234", "0x1111", ""}}, {"cpu", "CPU", 0, ""}},
        GpuCase{"nothing", CommandResult{0, "  \n"}, {}, {"cpu", "CPU", 0, ""}}),
    [](const auto& i) { return std::string(i.param.name); });

// Runs real processes. A non-zero exit is still a result with its output, while nullopt covers
// both a program that outlasts its limit (30 s of sleep against 100 ms) and one that cannot be
// started.
TEST(RunCommand, CapturesOutputAndEndsAStalledProgram) {
    const auto ok = run_command({"sh", "-c", "echo hello; exit 3"}, std::chrono::seconds(10));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->exit_code, 3);
    EXPECT_EQ(ok->output, "hello\n");
    EXPECT_FALSE(run_command({"sleep", "30"}, std::chrono::milliseconds(100)).has_value());
    EXPECT_FALSE(run_command({"velmora-no-such-program"}, std::chrono::seconds(1)).has_value());
}

}  // namespace
}  // namespace velmora::comfy_manager
