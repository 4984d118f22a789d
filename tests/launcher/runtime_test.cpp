// The launcher runtime with a server shim: attach, the boot wait with its
// standard-error tail and exit codes, the attempt limit, stop, and the
// pre-boot form of the launcher state.
#include "launcher/runtime.hpp"

#include "launcher/app_mutex.hpp"

#include "scripted_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace velmora::launcher {
namespace {

using testing::Scripted;
using testing::ScriptedServer;

// Boots LauncherRuntime against a scripted HTTP server, with a short shell script in place of the
// real server command, and checks what it leaves behind. The runtime first asks for the launcher
// state: a valid answer makes it attach, while this 404 page makes it start the command and keep
// asking. Tests that boot call start and then _wait_server_thread, after which the process, the
// boot error and the opened addresses can be read. The last tests cover the exit into an update
// installer.
const Scripted NOT_A_STATE{404, "<html>not here</html>", "text/html"};
const Scripted A_STATE{200, R"({"studio_url": "http://127.0.0.1:1"})"};

class Runtime : public ::testing::Test {
protected:
    Runtime() { env.set("VELMORA_DATA_DIR", dir.path().string()); }

    // A runtime on the scripted server's port; the server command is a
    // shell script, the pause between attempts 1 ms.
    std::unique_ptr<LauncherRuntime> runtime(const ScriptedServer& server, const std::string& script,
                                             bool open = false) {
        config::Settings s;
        s.port = server.port();
        RuntimeOptions o;
        o.server_command = {"/bin/sh", "-c", script};
        o.attempt_pause = std::chrono::milliseconds(1);
        // A fixed record keeps the results independent of the machine's own graphics card.
        o.detect_gpu = [] { return comfy_manager::GpuInfo{"nvidia", "RTX", 8192, "1"}; };
        // Records the address instead of opening a browser. The lambda holds the fixture, which
        // outlives the runtimes that the tests own.
        o.launch_studio_browser = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        return std::make_unique<LauncherRuntime>(s, open, o);
    }

    velmora::testing::TempDir dir;
    velmora::testing::ScopedEnv env;
    std::vector<std::string> opened;
};

TEST_F(Runtime, AttachesToAnAnsweringServerAndOpensOneStudio) {
    ScriptedServer server([](const auto&) { return A_STATE; });
    // The script would end with code 9 if it ran; attaching means it is never started, so there is
    // no process either.
    auto rt = runtime(server, "exit 9", true);
    rt->start();
    rt->_wait_server_thread();
    EXPECT_EQ(rt->boot_detail(), BOOT_DETAIL_ATTACHED);
    EXPECT_EQ(rt->proc(), nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{rt->base_url});
    // The first question was answered with a state, so no second one follows.
    EXPECT_EQ(server.count("/api/launcher/state"), 1u);
}

// One case: the test's name suffix, the shell script run as the server, and the boot error
// expected from it.
struct ExitRow {
    const char* name;
    const char* script;
    const char* boot_error;
};

class RuntimeExit : public Runtime, public ::testing::WithParamInterface<ExitRow> {};

// The error is the text the script wrote to standard error, or a message with the exit code if
// that text is blank.
TEST_P(RuntimeExit, BootErrorComesFromTheTailOrTheExitCode) {
    ScriptedServer server([](const auto&) { return NOT_A_STATE; });
    auto rt = runtime(server, GetParam().script);
    rt->start();
    rt->_wait_server_thread();
    EXPECT_EQ(rt->boot_error(), std::optional<std::string>(GetParam().boot_error));
    EXPECT_TRUE(opened.empty());
}

// Line ends lose their trailing spaces and the whole text is stripped, so "  alone" loses its
// indent while "  second", on a later line, keeps it. CR, LF and CRLF each end a line, and a last
// line without an ending counts too. Signal 9 is reported as code -9. Octal 377 is the byte 0xFF,
// which is invalid in UTF-8 and becomes U+FFFD, the bytes EF BF BD.
INSTANTIATE_TEST_SUITE_P(
    Rows, RuntimeExit,
    ::testing::Values(
        ExitRow{"two_lines", "printf 'word\\n  second  \\n' >&2; exit 3", "word\n  second"},
        ExitRow{"leading_spaces_stripped", "printf '  alone\\n' >&2; exit 2", "alone"},
        ExitRow{"cr_and_crlf_end_lines", "printf 'a\\rb\\r\\nc' >&2; exit 2", "a\nb\nc"},
        ExitRow{"nothing_written", "exit 1", "Сервер Velmora завершился с кодом 1"},
        ExitRow{"only_blank_lines", "printf '\\n   \\n' >&2; exit 1", "Сервер Velmora завершился с кодом 1"},
        ExitRow{"killed_by_signal", "kill -9 $$", "Сервер Velmora завершился с кодом -9"},
        ExitRow{"invalid_utf8_replaced", "printf 'bad \\377 byte\\n' >&2; exit 4", "bad \xEF\xBF\xBD byte"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Runtime, TailAndErrorOfAHundredLines) {
    ScriptedServer server([](const auto&) { return NOT_A_STATE; });
    auto rt = runtime(server, "i=1; while [ $i -le 100 ]; do echo line$i >&2; i=$((i+1)); done; exit 5");
    rt->start();
    rt->_wait_server_thread();
    // Of 100 lines the tail keeps the newest: line41 to line100, which is 60 lines.
    const auto tail = rt->_stderr_tail();
    ASSERT_EQ(tail.size(), STDERR_TAIL_LINES);
    EXPECT_EQ(tail.front(), "line41");
    EXPECT_EQ(tail.back(), "line100");
    std::string expected;
    // The boot error is shorter than the tail and holds its last 12 lines, 89 to 100. The line
    // break goes before every line except the first.
    for (int i = 89; i <= 100; ++i) expected += (i > 89 ? "\n" : "") + ("line" + std::to_string(i));
    EXPECT_EQ(rt->boot_error(), expected);
}

TEST_F(Runtime, NinetyUnansweredAttemptsEndTheWaitWithTheChildRunning) {
    ScriptedServer server([](const auto&) { return NOT_A_STATE; });
    auto rt = runtime(server, "exec sleep 60");
    rt->start();
    rt->_wait_server_thread();
    // One question before the child is started, then one for each attempt.
    EXPECT_EQ(server.count("/api/launcher/state"), 1u + BOOT_ATTEMPTS);
    // Running out of attempts is not a boot error while the child is alive: an empty poll() means
    // it has not exited.
    EXPECT_FALSE(rt->boot_error());
    ASSERT_NE(rt->proc(), nullptr);
    EXPECT_FALSE(rt->proc()->poll());
    // The child outlives the wait, so stop has to end it and drop the handle.
    rt->stop();
    EXPECT_EQ(rt->proc(), nullptr);
}

TEST_F(Runtime, ReadyServerOpensTheStudioOnce) {
    std::atomic<int> calls{0};
    // The first question and the first attempt fail and the third request succeeds, so the runtime
    // has started its own child by then. The counter is atomic because the handler may run on
    // another thread than the test.
    ScriptedServer server([&](const auto&) { return ++calls >= 3 ? A_STATE : NOT_A_STATE; });
    auto rt = runtime(server, "exec sleep 60", true);
    rt->start();
    rt->_wait_server_thread();
    EXPECT_EQ(opened.size(), 1u);
    // The detail stays at the start text, not the attached one, since this server was started by
    // the runtime.
    EXPECT_EQ(rt->boot_detail(), BOOT_DETAIL_START);
    EXPECT_NE(rt->proc(), nullptr);
}

TEST_F(Runtime, StopDuringTheWaitEndsItWithoutAnError) {
    ScriptedServer server([](const auto&) { return NOT_A_STATE; });
    config::Settings s;
    s.port = server.port();
    RuntimeOptions o;
    o.server_command = {"/bin/sh", "-c", "exec sleep 60"};
    // Long enough that the test would visibly hang if stop did not cut the pause short.
    o.attempt_pause = std::chrono::seconds(30);
    o.detect_gpu = [] { return comfy_manager::GpuInfo{"cpu", "CPU", 0, ""}; };
    LauncherRuntime rt(s, false, o);
    rt.start();
    while (server.count("/api/launcher/state") < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Two requests have been seen, the opening question and the first attempt, so stop arrives
    // during the boot wait.
    rt.stop();
    rt._wait_server_thread();
    // The child ended because of stop, and that must not be reported as a failed boot.
    EXPECT_FALSE(rt.boot_error());
    EXPECT_EQ(rt.proc(), nullptr);
}

TEST_F(Runtime, ServerThatCannotStartLeavesNoProcessAndNoError) {
    ScriptedServer server([](const auto&) { return NOT_A_STATE; });
    config::Settings s;
    s.port = server.port();
    RuntimeOptions o;
    // Nothing exists at this path, so the process cannot be created. The test expects that to
    // leave the boot error empty.
    o.server_command = {(dir.path() / "missing").string()};
    o.detect_gpu = [] { return comfy_manager::GpuInfo{"cpu", "CPU", 0, ""}; };
    LauncherRuntime rt(s, false, o);
    rt.start();
    rt._wait_server_thread();
    EXPECT_EQ(rt.proc(), nullptr);
    EXPECT_FALSE(rt.boot_error());
}

TEST_F(Runtime, FailingGpuDetectionGivesTheCpuRecord) {
    config::Settings s;
    RuntimeOptions o;
    // The exception must not escape the runtime; a plain CPU record takes the place of the result.
    o.detect_gpu = []() -> comfy_manager::GpuInfo { throw std::runtime_error("no tool"); };
    o.server_command = {"/bin/true"};
    s.port = 1;
    LauncherRuntime rt(s, false, o);
    rt.start();
    rt._wait_server_thread();
    // Waiting for the server thread does not cover GPU detection, so the result is polled for, up
    // to 2000 times at 5 ms.
    for (int i = 0; i < 2000 && !rt.gpu(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(rt.gpu(), (comfy_manager::GpuInfo{"cpu", "CPU", 0, ""}));
}

TEST_F(Runtime, PrebootStateBeforeAnythingIsKnown) {
    config::Settings s;
    s.gpu_profile = "lowvram";
    // Never started, so the record consists of defaults and placeholders.
    LauncherRuntime rt(s);
    const JsonObject st = rt.preboot_state();
    std::vector<std::string> keys;
    for (const auto& kv : st) keys.emplace_back(kv.key());
    // Unlike the running server's record, this one has boot_detail and lacks uptime_sec and
    // server_mode.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "lang", "studio_url", "lan_urls", "pair_code", "booting",
                                              "boot_detail", "engine", "gpu", "generations", "events", "errors",
                                              "updates"}));
    EXPECT_EQ(st.at("booting"), Json(true));
    EXPECT_EQ(st.at("studio_url"), Json("http://127.0.0.1:7777"));
    EXPECT_EQ(st.at("engine").at("state"), Json("starting"));
    EXPECT_EQ(st.at("engine").at("detail"), Json(BOOT_DETAIL_START));
    // A placeholder name shown until detection has delivered a record.
    EXPECT_EQ(st.at("gpu").at("gpu").at("name"), Json("Определение видеокарты…"));
    EXPECT_EQ(st.at("gpu").at("gpu_profile"), Json("lowvram"));
    // No feed is behind this list: the single event is made up by the runtime under a fixed id.
    ASSERT_EQ(st.at("events").as_array().size(), 1u);
    EXPECT_EQ(st.at("events").at(0).at("id"), Json("boot-1"));
    EXPECT_EQ(st.at("events").at(0).at("message"), Json("Запуск Velmora Studio v0.1.0-beta"));
    EXPECT_TRUE(st.at("errors").as_array().empty());
    EXPECT_TRUE(st.at("updates").as_object().contains("status"));
}

TEST_F(Runtime, PrebootStateOfAFailedBoot) {
    ScriptedServer server([](const auto&) { return NOT_A_STATE; });
    auto rt = runtime(server, "printf 'first\\nsecond\\n' >&2; exit 3");
    rt->start();
    rt->_wait_server_thread();
    const JsonObject st = rt->preboot_state();
    EXPECT_EQ(st.at("booting"), Json(false));
    EXPECT_EQ(st.at("engine").at("state"), Json("error"));
    EXPECT_EQ(st.at("engine").at("detail"), Json("first\nsecond"));
    ASSERT_EQ(st.at("errors").as_array().size(), 1u);
    const auto& err = st.at("errors").at(0);
    EXPECT_EQ(err.at("id"), Json("boot-err"));
    EXPECT_EQ(err.at("title"), Json("Ошибка запуска сервера Velmora"));
    // The message is only the last line of the boot error; the details carry all of it.
    EXPECT_EQ(err.at("message"), Json("second"));
    EXPECT_EQ(err.at("details"), Json("first\nsecond"));
    EXPECT_EQ(err.at("device"), Json("ПК"));
    EXPECT_EQ(st.at("gpu").at("gpu").at("name"), Json("RTX"));
}

TEST_F(Runtime, StopWhileAttachedEndsNothing) {
    ScriptedServer server([](const auto&) { return A_STATE; });
    auto rt = runtime(server, "exit 9");
    rt->start();
    rt->_wait_server_thread();
    rt->stop();
    // A second stop must be harmless. The request count of one also shows that neither call asked
    // the server for its state again.
    rt->stop();
    EXPECT_EQ(rt->proc(), nullptr);
    EXPECT_EQ(server.count("/api/launcher/state"), 1u);
}

}  // namespace
}  // namespace velmora::launcher

namespace velmora::launcher {
namespace {

TEST_F(Runtime, UpdateExitStopsTheServerReleasesTheMutexStartsTheInstallerAndClosesTheWindow) {
    ScriptedServer server([](const auto&) { return NOT_A_STATE; });
    auto rt = runtime(server, "exec sleep 60");
    rt->start();
    rt->_wait_server_thread();
    // Keeps its own handle to the process, because the runtime drops its one and the return code
    // is checked afterwards.
    const auto server_proc = rt->proc();
    ASSERT_NE(server_proc, nullptr);

    const auto installer = dir.path() / "installer.sh";
    const auto seen = dir.path() / "installer.args";
    {
        // The stream is a temporary, closed at the end of this statement, so the script is
        // complete on disk before it is run.
        std::ofstream(installer) << "#!/bin/sh\necho \"$@\" > '" << seen.string() << "'\n";
    }
    // The runtime now holds the mutex. Finding no handle to take afterwards shows that the exit
    // released it.
    rt->set_mutex_handle(_acquire_app_mutex(dir.path()));
    int closed = 0;
    rt->set_window([&closed] { ++closed; });
    rt->finish_update_and_exit(installer.string(), std::nullopt, 0);

    EXPECT_EQ(rt->proc(), nullptr);
    EXPECT_TRUE(server_proc->returncode().has_value());
    EXPECT_FALSE(rt->take_mutex_handle());
    EXPECT_EQ(closed, 1);
    // The installer runs on its own after the call returns, so its output file may appear later;
    // this waits about 10 s at most.
    for (int i = 0; i < 1000 && !std::filesystem::exists(seen); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates the file for the redirection before echo writes to it, so an existing file
    // can still be empty for a moment.
    for (int i = 0; i < 100 && velmora::testing::read_file(seen).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(velmora::testing::read_file(seen), "/SILENT /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS\n");
}

TEST_F(Runtime, UpdateExitWithAMissingInstallerThrowsAfterStoppingEverything) {
    ScriptedServer server([](const auto&) { return A_STATE; });
    auto rt = runtime(server, "exit 0");
    rt->start();
    rt->_wait_server_thread();
    rt->set_mutex_handle(_acquire_app_mutex(dir.path()));
    int closed = 0;
    rt->set_window([&closed] { ++closed; });
    // The mutex is given up before the installer is started, so it is gone even though the start
    // fails and throws. The window callback comes after the start and is therefore not reached.
    EXPECT_ANY_THROW(rt->finish_update_and_exit((dir.path() / "missing.exe").string(), std::nullopt, 0));
    EXPECT_FALSE(rt->take_mutex_handle());
    EXPECT_EQ(closed, 0);  // the window stays open
}

}  // namespace
}  // namespace velmora::launcher
