// The studio window mode of the executable: the failure line without a
// display, and the shell address it opens on a display of its own.
#include "launcher/scripted_server.hpp"
#include "studio_process.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace velmora::app {
namespace {

using test::StudioProcess;
using velmora::testing::TempDir;

// These tests start the executable in --studio-browser mode with a temporary home of its own and
// judge it from outside: by its exit code, by launcher.log, or by the request a scripted server
// counted. A token file has to exist before StudioProcess is constructed, because the constructor
// starts the child at once.
std::string lsan_options() {
    const char* source = std::getenv("VELMORA_SOURCE_DIR");
    return "suppressions=" + std::string(source ? source : ".") + "/tests/platform/webview/lsan_suppressions.txt";
}

TEST(StudioWindowMode, WithoutADisplayTheFailureIsLogged) {
    TempDir home;
    std::filesystem::create_directories(home.path() / "data");
    std::ofstream(home.path() / "data" / ".studio_token") << "tok\n";
    // The empty display variables replace inherited ones: StudioProcess drops each inherited entry
    // whose name is also given here.
    StudioProcess p(home, {{"--studio-browser", "--url", "http://127.0.0.1:1/"},
                           {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"LSAN_OPTIONS", lsan_options()}}});
    EXPECT_EQ(p.wait(), 0) << p.output();
    const std::string log = test::read_file(home.path() / "data" / "launcher.log");
    EXPECT_EQ(log.rfind("\n[", 0), 0u) << log;
    EXPECT_NE(log.find("] studio_browser failed: no display for a window\n"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "data" / "webview_studio"));
}

TEST(StudioWindowMode, UnknownArgumentsEndWithStatus2) {
    TempDir home;
    StudioProcess p(home, {{"--studio-browser", "--bogus"}, {{"LSAN_OPTIONS", lsan_options()}}});
    EXPECT_EQ(p.wait(), 2) << p.output();
}

TEST(StudioWindowMode, OpensTheShellWithAndWithoutToken) {
    velmora::testing::Xvfb display;
    launcher::testing::ScriptedServer server([](const auto&) {
        return launcher::testing::Scripted{200, "<!doctype html><title>shell</title>"};
    });
    for (const std::string token : {"tok", ""}) {
        TempDir home;
        std::filesystem::create_directories(home.path() / "data");
        // The token is written between a space and a newline but expected bare in the address. The
        // empty case writes no file, so no t parameter is expected.
        if (!token.empty()) std::ofstream(home.path() / "data" / ".studio_token") << " " << token << "\n";
        const std::string target = token.empty() ? "/studio-shell" : "/studio-shell?t=" + token;
        StudioProcess p(home, {{"--studio-browser", "--url", server.url("/") + "//"}, {{"LSAN_OPTIONS", lsan_options()}}});
        bool asked = false;
        // At most 1200 polls of 50 ms, about a minute.
        for (int i = 0; i < 1200 && !asked; ++i) {
            asked = server.count(target) > 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(asked) << target << "\n" << p.output();
        p.signal(SIGTERM);
        // A child killed by the signal itself would give 128 + 15 = 143, so 0 means it handled
        // SIGTERM and exited.
        EXPECT_EQ(p.wait(), 0) << p.output();
    }
}

}  // namespace
}  // namespace velmora::app
