// The engine-managed status of a running server names the GPU that NVIDIA's
// query tool reports (a shim on PATH here) and the profile made from it.
#include "running_server.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace velmora::app {
namespace {

TEST(ComfyManagedStatus, ShowsTheDetectedGpuAndItsProfile) {
    velmora::testing::TempDir bin;
    const auto shim = bin.path() / "nvidia-smi";
    std::ofstream(shim) << "#!/bin/sh\necho 'NVIDIA GeForce RTX 4090, 24564, 572.16'\n";
    std::filesystem::permissions(shim, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    test::RunningServer server({{"PATH", bin.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
    ASSERT_TRUE(server.listening) << server.process->output();

    const auto a = server.call("GET", "/api/comfy/managed");
    ASSERT_EQ(a.status, 200) << a.body;
    const JsonObject m = a.json().as_object();
    EXPECT_EQ(m.at("gpu").at("name"), "NVIDIA GeForce RTX 4090");
    EXPECT_EQ(m.at("gpu").at("vram_mb"), 24564);
    EXPECT_EQ(m.at("profile_label"), "Авто · NVIDIA GeForce RTX 4090 (24 ГБ)");
    EXPECT_EQ(m.at("profile_summary"), "Динамический VRAM, резерв 1.8 ГБ · FP16 Fast");
    EXPECT_EQ(m.at("auto_args"), "--reserve-vram 1.8 --preview-method auto --fast fp16_accumulation");
}

}  // namespace
}  // namespace velmora::app
