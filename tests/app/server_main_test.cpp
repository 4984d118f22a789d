// The server mode end to end: the built executable's exit codes, serving
// until SIGTERM without a line per request, the launcher log without
// standard streams, no window toolkit mapped, the studio window of --open;
// and in-process, a failing start-up and the stored settings beside the
// listening port.
#include "studio_process.hpp"

#include "app/server_main.hpp"
#include "app/state.hpp"
#include "config/settings.hpp"
#include "core/log.hpp"
#include "net/server_log.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace velmora::app {
namespace {

using test::StudioProcess;
using velmora::testing::TempDir;

// Most tests here run the built executable as a child process under a temporary home folder and
// judge it from outside, by exit code, captured output, log file and memory map. Those that serve
// keep one order: pick a free port, start the child, wait until it listens, look at it, then
// signal it and expect exit code 0. The last test calls server_main inside the test process
// instead, with a start-up hook that throws, so that it can watch the lifetime of an object the
// server holds.
struct ExitCase {
    std::string_view name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int code;
    std::string_view output;
};

class ExitCodes : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodes, EndWithTheirCode) {
    const auto& c = GetParam();
    TempDir home;
    StudioProcess p(home, {c.args, c.env});
    EXPECT_EQ(p.wait(), c.code);
    // Only a fragment is searched for, so the wording around it may change without breaking the
    // case.
    EXPECT_NE(p.output().find(c.output), std::string::npos) << p.output();
    // None of these runs may get as far as leaving a token file in the data folder, not even the
    // one that fails with code 1 on its environment.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "data" / ".studio_token"));
}

// The same bad port ends differently by its source: "abc" after --port is a usage error with code
// 2, while VELMORA_PORT=abc ends with code 1. Each name becomes part of a test name, so it must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    App, ExitCodes,
    ::testing::Values(
        ExitCase{"port_not_a_number", {"--server", "--port", "abc"}, {}, 2, "usage: velmora"},
        ExitCase{"unknown_argument", {"--server", "--bogus"}, {}, 2, "unrecognized arguments: --bogus"},
        ExitCase{"help_is_the_servers", {"--server", "--help"}, {}, 0, "--port PORT"},
        ExitCase{
            "env_port_not_a_number", {"--server"}, {{"VELMORA_PORT", "abc"}}, 1, "invalid literal for int()"},
        ExitCase{"studio_browser_refuses_rest", {"--studio-browser", "--bogus"}, {}, 2, "--bogus"},
        ExitCase{"launcher_refuses_rest", {"--foo", "bar"}, {}, 2, "unrecognized arguments: --foo bar"},
        ExitCase{"bridge_refuses_rest", {"--mcp-stdio", "--foo"}, {}, 2, "unrecognized arguments: --foo"}),
    [](const auto& i) { return std::string(i.param.name); });

class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, ServesUntilItThenStopsInOrderWithoutRequestLines) {
    TempDir home;
    const int port = test::free_port();
    StudioProcess p(home, {{"--server", "--host", "127.0.0.1", "--port", std::to_string(port)}, {}});
    ASSERT_TRUE(p.wait_listening(port)) << p.output();
    // Any answer will do here. The two requests are made so that their paths could turn up in the
    // output; without them the absence checks at the end would prove nothing.
    EXPECT_NE(test::http_get_status(port, "/api/status"), 0);
    EXPECT_EQ(test::http_get_status(port, "/docs"), 200);
    p.signal(GetParam());
    // Code 0 also shows that the signal was handled, since its default action would have killed
    // the process.
    EXPECT_EQ(p.wait(), 0);

    // Taken after the child has ended, because "Finished server" belongs to the shutdown.
    const std::string out = p.output();
    EXPECT_NE(out.find("INFO    Listening on http://127.0.0.1:" + std::to_string(port)), std::string::npos)
        << out;
    EXPECT_NE(out.find("Finished server"), std::string::npos) << out;
    EXPECT_EQ(out.find("/api/status"), std::string::npos) << out;
    EXPECT_EQ(out.find("/docs"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(ServerProcess, StopSignal, ::testing::Values(SIGTERM, SIGINT), [](const auto& i) {
    return std::string(i.param == SIGTERM ? "sigterm" : "sigint");
});

TEST(ServerProcess, BusyPortEndsWithExitCode3) {
    TempDir home;
    const int port = test::free_port();
    // The test itself occupies the port on the loopback address the child is told to use, and
    // keeps the socket open until the child has ended.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Must hold before the child starts: with the port still free the child would serve instead of
    // ending.
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A listening socket keeps the port taken even from a server that sets SO_REUSEADDR.
    ASSERT_EQ(::listen(holder, 1), 0);

    StudioProcess p(home, {{"--server", "--host", "127.0.0.1", "--port", std::to_string(port)}, {}});
    EXPECT_EQ(p.wait(), 3);
    EXPECT_NE(p.output().find(std::to_string(port)), std::string::npos) << p.output();
    ::close(holder);
}

TEST(ServerProcess, WithoutStandardStreamsLogsToLauncherLog) {
    TempDir home;
    const int port = test::free_port();
    // The third option starts the child without standard streams, so the checks below read the log
    // file and not the output.
    StudioProcess p(home, {{"--server", "--host", "127.0.0.1", "--port", std::to_string(port)}, {}, true});
    ASSERT_TRUE(p.wait_listening(port));
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    const std::string log = test::read_file(home.path() / "data" / "launcher.log");
    EXPECT_NE(log.find("Listening on http://127.0.0.1:" + std::to_string(port)), std::string::npos) << log;
}

// The window toolkit is a module that only the window modes open.
TEST(ServerProcess, MapsNoWindowToolkit) {
    TempDir home;
    const int port = test::free_port();
    StudioProcess p(home, {{"--server", "--host", "127.0.0.1", "--port", std::to_string(port)}, {}});
    // The map has to be read while the child is alive and already serving; after its exit there
    // would be nothing to search.
    ASSERT_TRUE(p.wait_listening(port));
    const std::string maps = test::read_file("/proc/" + std::to_string(p.pid()) + "/maps");
    // Guards the checks below, which an empty or unreadable map would pass without proving
    // anything.
    ASSERT_NE(maps.find("libc.so"), std::string::npos) << maps;
    for (const char* library : {"libgtk-3", "libwebkit2gtk", "libvelmora_webview_gtk"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
}

TEST(ServerProcess, OpenStartsAStudioWindow) {
    TempDir home;
    const int port = test::free_port();
    StudioProcess p(home, {{"--server", "--open", "--host", "127.0.0.1", "--port", std::to_string(port)},
                           {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}});
    ASSERT_TRUE(p.wait_listening(port)) << p.output();
    // Without a display the started studio window logs its failure.
    const auto log = home.path() / "data" / "launcher.log";
    bool logged = false;
    // The window starts apart from the listening port, so its log line may come later: up to 1200
    // tries 50 ms apart, about 60 seconds of waiting.
    for (int i = 0; i < 1200 && !logged; ++i) {
        logged = test::read_file(log).find("] studio_browser failed: no display for a window") != std::string::npos;
        if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(logged) << p.output() << test::read_file(log);
    // The failed window must not have ended the server, which still stops with code 0 on the
    // signal.
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
}

// Collects the server channel's lines while alive.
class ServerLines : public LogHandler {
public:
    void emit(const LogRecord& r) override {
        // The same lock guards text(), so a line logged from another thread cannot change the
        // string while it is being copied.
        std::lock_guard lock(mutex_);
        text_ += r.message + "\n";
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

TEST(ServerMain, FailedStartupEndsWithExitCode3AndKeepsStoredSettings) {
    TempDir home;
    velmora::testing::ScopedEnv env;
    // A value inherited from the caller's environment, such as VELMORA_PORT, could otherwise take
    // the place of what the test stores.
    for (const char* name : {"VELMORA_HOST", "VELMORA_PORT", "LOCALAPPDATA", "XDG_DATA_HOME"})
        env.unset(name);
    env.set("VELMORA_DATA_DIR", (home.path() / "data").string());
    env.set("HOME", (home.path() / "home").string());
    env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
    std::filesystem::create_directories(home.path() / "data");
    // The folder has to exist first. The temporary stream closes at the end of this statement, so
    // the file is complete before the server loads it.
    std::ofstream(home.path() / "data" / "settings.json") << R"({"port": 7001})";

    auto lines = std::make_shared<ServerLines>();
    add_log_handler(std::string(net::SERVER_LOGGER), lines);
    set_stderr_logging(false);

    int stored_port = 0;
    // A weak pointer does not keep the settings alive, so at the end it tells whether the last
    // owner has let go.
    std::weak_ptr<config::Settings> settings;
    // Start-up fails after its first step, the settings.
    ServerHooks hooks = default_server_hooks();
    // The captures are references, which is sound because server_main returns before these locals
    // go. With no co_ keyword in the body this is a plain function, so the exception leaves at the
    // call itself and not at a later await.
    hooks.startup = [&](State& s) -> asio::awaitable<void> {
        s.settings = std::make_shared<config::Settings>(config::load_settings());
        settings = s.settings;
        // Copied out now, as the settings object should no longer exist when the checks run.
        stored_port = s.settings->port;
        throw std::runtime_error("library database is locked");
    };
    const int code = server_main({"--host", "127.0.0.1", "--port", std::to_string(test::free_port())}, hooks);

    // Logging is put back before the checks, so a failed one does not leave later tests without
    // stderr output.
    set_stderr_logging(true);
    remove_log_handler(lines);
    EXPECT_EQ(code, 3);
    // The command line asked for another port, yet the settings still hold the 7001 from the file.
    // A 0 here would mean the hook never got this far.
    EXPECT_EQ(stored_port, 7001);
    EXPECT_NE(lines->text().find("Application startup failed: library database is locked"), std::string::npos)
        << lines->text();
    EXPECT_TRUE(settings.expired()) << "the services are gone when the server has ended";
}

}  // namespace
}  // namespace velmora::app
