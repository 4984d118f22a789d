// The launcher window on a display of the test's own, against a scripted
// server: its two selects, the GPU profile and the update channel, read in
// the page's dark look in both languages. Measured in the pixels of the
// screen, since the web view and the toolkit's theme draw those controls,
// not the page's styles alone. The window runs in a program of its own
// (launcher_window_probe), so GTK and WebKit stay out of this test binary.
#include "core/json.hpp"
#include "platform/process_spawn.hpp"
#include "screen_capture.hpp"
#include "scripted_server.hpp"
#include "support/test_env.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>

namespace velmora::launcher {
namespace {

using testing::Rgb;

// An engine that runs, a GPU with its profile chosen, an update channel
// chosen.
const std::string STATE = R"({"studio_url": "http://127.0.0.1:7777", "version": "1.4.0", "booting": false,
  "engine": {"online": true, "state": "running", "queue": 0},
  "gpu": {"gpu": {"name": "NVIDIA GeForce RTX 4070", "vram_mb": 12282}, "gpu_profile": "balanced"},
  "updates": {"channel_mode": "stable", "status": "idle"}, "events": [], "errors": []})";

Rgb colour(const Json& text) {
    const std::string s(text.as_string());
    const auto channel = [&](std::size_t at) {
        return std::uint8_t(std::stoi(s.substr(at, 2), nullptr, 16));
    };
    return {channel(1), channel(3), channel(5)};
}

TEST(LauncherWindow, SelectsReadInTheDarkLookInBothLanguages) {
    velmora::testing::Xvfb display;
    velmora::testing::TempDir data;
    testing::ScriptedServer server([](const auto&) { return testing::Scripted{200, STATE}; });

    platform::SpawnOptions o;
    o.program = VELMORA_LAUNCHER_WINDOW_PROBE;
    o.args = {std::to_string(server.port()), (data.path() / "report.json").string()};
    // GTK and WebKit keep caches for the life of the process: the probe's
    // leaks are not what this test reads.
    o.env = {{"VELMORA_DATA_DIR", data.path().string()}, {"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"}};
    platform::ChildProcess probe = platform::spawn_process(o);
    ASSERT_EQ(probe.wait(), 0);

    const Json report = parse(velmora::testing::read_file(data.path() / "report.json"));
    for (const char* name : {"ru/gpuProfile", "ru/channel", "en/gpuProfile", "en/channel"}) {
        const JsonObject& select = report.at(name).as_object();
        EXPECT_GT(select.at("width").to_number<int>(), 40) << name;
        ASSERT_TRUE(select.contains("text")) << name;
        const Rgb text = colour(select.at("text")), background = colour(select.at("background"));
        const std::string seen = std::string(name) + ": text " + hex(text) + " on " + hex(background);
        EXPECT_GE(contrast(text, background), 4.5) << seen;
        EXPECT_LT(luminance(background), 0.1) << seen;  // dark, as the page around it
    }
}

}  // namespace
}  // namespace velmora::launcher
