// The launcher mode of the executable: the smoke test, the browser fallback
// without a display, and the launcher window on a display of its own,
// attached to a scripted server.
#include "launcher/bridge.hpp"
#include "launcher/scripted_server.hpp"
#include "studio_process.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace velmora::app {
namespace {

using test::StudioProcess;
using velmora::testing::TempDir;

// A `chromium` on PATH that writes its arguments to <dir>/chromium.args.
std::string chromium_shim(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const auto shim = dir / "chromium";
    std::ofstream(shim) << "#!/bin/sh\necho \"$@\" > '" << (dir / "chromium.args").string() << "'\n";
    ::chmod(shim.c_str(), 0755);
    return dir.string() + ":" + std::getenv("PATH");
}

// GTK and WebKit keep caches for the life of the process.
std::string lsan_options() {
    const char* source = std::getenv("VELMORA_SOURCE_DIR");
    return "suppressions=" + std::string(source ? source : ".") + "/tests/platform/webview/lsan_suppressions.txt";
}

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(LauncherMode, SmokeTestStartsTheServerAndPasses) {
    TempDir home;
    const int port = test::free_port();
    StudioProcess p(home, {{"--smoke-test"}, {{"VELMORA_PORT", std::to_string(port)}, {"VELMORA_COMFY_MANAGED", "0"}}});
    EXPECT_EQ(p.wait(), 0) << p.output();
    EXPECT_NE(p.output().find("SMOKE OK: studio=http://127.0.0.1:" + std::to_string(port) + " gpu="), std::string::npos)
        << p.output();
    EXPECT_EQ(test::connect_loopback(port), -1);  // the server it started is gone
}

TEST(LauncherMode, WithoutADisplayTheLauncherPageOpensInAppMode) {
    TempDir home;
    const int port = test::free_port();
    const auto shims = home.path() / "bin";
    StudioProcess p(home, {{},
                           {{"VELMORA_PORT", std::to_string(port)},
                            {"VELMORA_COMFY_MANAGED", "0"},
                            {"DISPLAY", ""},
                            {"LSAN_OPTIONS", lsan_options()},
                            {"WAYLAND_DISPLAY", ""},
                            {"PATH", chromium_shim(shims)}}});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(shims / "chromium.args"); })) << p.output();
    EXPECT_EQ(test::read_file(shims / "chromium.args"), "--app=http://127.0.0.1:" + std::to_string(port) + "/launcher\n");
    const std::string log = test::read_file(home.path() / "data" / "launcher.log");
    EXPECT_NE(log.find("] web-view failed: no display for a window"), std::string::npos) << log;
    EXPECT_EQ(test::http_get_status(port, "/api/launcher/state"), 200);
    // The launcher waits for its server; a stop request ends both.
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.output();
    EXPECT_EQ(test::connect_loopback(port), -1);
}

TEST(LauncherMode, WindowShowsThePageWhichPollsThroughTheBridge) {
    velmora::testing::Xvfb display;
    launcher::testing::ScriptedServer server([](const auto&) {
        return launcher::testing::Scripted{200, R"({"studio_url": "http://127.0.0.1:1", "booting": true})"};
    });
    TempDir home;
    StudioProcess p(home, {{}, {{"VELMORA_PORT", std::to_string(server.port())}, {"LSAN_OPTIONS", lsan_options()}}});
    // One state request from the attach, then the page's polls every 1.5 s.
    EXPECT_TRUE(eventually([&] { return server.count("/api/launcher/state") >= 3; })) << p.output();
    TempDir out;
    const std::string tree = out.path() / "tree.txt";
    std::system(("xwininfo -root -tree > '" + tree + "'").c_str());
    EXPECT_NE(test::read_file(tree).find("\"Velmora Studio\": (\"Velmora.Studio\" \"Velmora.Studio\")  960x640"),
              std::string::npos)
        << test::read_file(tree);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.output();
}

}  // namespace
}  // namespace velmora::app

namespace velmora::launcher {
namespace {

TEST(LauncherClipboard, CopiedTextReadsBack) {
    velmora::testing::Xvfb display;
    const std::string text = "http://192.168.1.23:7777 · пароль 😀";
    ASSERT_TRUE(default_bridge_system().copy_to_clipboard(text));
    velmora::testing::TempDir out;
    const auto file = out.path() / "clip.txt";
    ASSERT_EQ(std::system(("xclip -o -selection clipboard > '" + file.string() + "'").c_str()), 0);
    EXPECT_EQ(velmora::testing::read_file(file), text);
}

}  // namespace
}  // namespace velmora::launcher
