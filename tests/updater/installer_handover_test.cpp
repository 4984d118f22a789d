// The hand-over to the installer: the command line and start options, a
// real installer script started detached, and the order and failures of
// apply_update.
#include "network_fixture.hpp"

#include "net/tasks.hpp"
#include "updater/errors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <thread>

namespace velmora::updater::testing {
namespace {

struct Started {
    std::vector<std::string> argv;
    InstallerStartOptions options;
};

// The callbacks made here write to this fixture: launches go to started, the other hand-over
// actions to steps. They capture this, so the fixture has to outlive the run that uses them.
class Handover : public NetworkTest {
public:
    // A manager whose verified installer `content` is ready.
    std::unique_ptr<UpdateManager> ready(const std::string& content) {
        spec_.sha256 = sha256_hex(content);
        spec_.size = static_cast<std::int64_t>(content.size());
        serve(spec_);
        write_file(installer_path(spec_), content);
        auto m = manager();
        EXPECT_EQ(run(m->check(*http, {})).at("status"), Json("ready"));
        return m;
    }
    PopenFn recorder() {
        return [this](const std::vector<std::string>& argv, const InstallerStartOptions& o) {
            started.push_back({argv, o});
            return 4242;
        };
    }
    ApplyOptions recording(double wait = 0) {
        ApplyOptions o;
        o.broadcast_fn = [this](Json e) { steps.push_back("broadcast " + serialize(e)); };
        // The coroutine reads this through the lambda object, so o, or whatever it was moved into,
        // must live until the coroutine ends. The co_return is what makes the body a coroutine.
        o.stop_comfy_fn = [this]() -> boost::asio::awaitable<void> {
            steps.push_back("stop");
            co_return;
        };
        o.shutdown_fn = [this]() -> boost::asio::awaitable<void> {
            // The entry is written 20 ms late, so finding it right after run() shows that shutdown
            // ran to its end and was not just begun.
            co_await net::sleep_for(std::chrono::milliseconds(20));
            steps.push_back("shutdown");
        };
        o.freeze_wait_sec = wait;
        o.popen_fn = recorder();
        return o;
    }

    ManifestSpec spec_;
    std::vector<Started> started;
    std::vector<std::string> steps;
};

const std::string FREEZE = R"(broadcast {"type":"velmora:freeze","reason":"update"})";

TEST_F(Handover, CommandLineAndStartOptions) {
    UpdateManager m(dir.path(), options());
    const fs::path installer = dir.path() / "downloads" / "Setup.exe";
    // No argument list (nullopt) gives the three default switches, while the empty list below is
    // taken literally and leaves the path alone in argv. Setup.exe is not created here, as the
    // recorder needs no file.
    EXPECT_EQ(m.launch_installer(installer, std::nullopt, recorder()), 4242);
    m.launch_installer(installer, std::vector<std::string>{}, recorder());
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].argv, (std::vector<std::string>{installer.string(), "/SILENT", "/CLOSEAPPLICATIONS",
                                                         "/RESTARTAPPLICATIONS"}));
    EXPECT_EQ(started[1].argv, std::vector<std::string>{installer.string()});
    EXPECT_EQ(started[0].options.cwd, installer.parent_path());
    EXPECT_TRUE(started[0].options.new_session);
    EXPECT_TRUE(started[0].options.null_stdio);
}

TEST_F(Handover, ARealInstallerRunsDetachedInItsOwnFolder) {
    const fs::path folder = dir.path() / "downloads";
    const fs::path out = dir.path() / "report.txt";
    const fs::path installer = folder / "Setup.exe";
    // The descriptor links are read before the braces redirect standard output to the report, or
    // fd1 would name that file. Field 6 of /proc/PID/stat is the session id. Writing to a
    // temporary name and renaming it means the report is complete as soon as it can be seen.
    write_file(installer, "#!/bin/sh\n"
                          "fd0=$(readlink /proc/$$/fd/0); fd1=$(readlink /proc/$$/fd/1); fd2=$(readlink /proc/$$/fd/2)\n"
                          "fds=$(ls /proc/$$/fd | tr '\\n' ' ')\n"
                          "{ echo \"args:$*\"; echo \"cwd:$(pwd)\";"
                          "  echo \"pid:$$\"; echo \"sid:$(cut -d' ' -f6 /proc/$$/stat)\";"
                          "  echo \"fd0:$fd0\"; echo \"fd1:$fd1\"; echo \"fd2:$fd2\"; echo \"fds: $fds\"; } > \"$REPORT.tmp\"\n"
                          "mv \"$REPORT.tmp\" \"$REPORT\"\n");
    // The file starts without execute permission; launch_installer has to add it, or the script
    // could not be run. The check of owner_exec below relies on this.
    fs::permissions(installer, fs::perms(0644));
    env.set("REPORT", out.string());
    // A descriptor of ours without close-on-exec must not reach the installer.
    // It sits far above the few the shell opens for itself (its script, the
    // pipes of command substitution), so only a real leak can match it.
    const int zero = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(zero, 3);
    // F_DUPFD returns the lowest free number from 200 up and leaves close-on-exec clear on the
    // copy.
    const int leaked = ::fcntl(zero, F_DUPFD, 200);
    ::close(zero);
    ASSERT_GE(leaked, 200);

    UpdateManager m(dir.path(), options());
    const int pid = m.launch_installer(installer);
    ::close(leaked);
    for (int i = 0; i < 1000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string report = read_file(out);
    EXPECT_NE(report.find("args:/SILENT /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS\n"), std::string::npos) << report;
    EXPECT_NE(report.find("cwd:" + fs::canonical(folder).string() + "\n"), std::string::npos) << report;
    // Equal pid and session id mean that the script leads a session of its own, apart from the
    // test's session and terminal.
    EXPECT_NE(report.find("pid:" + std::to_string(pid) + "\nsid:" + std::to_string(pid) + "\n"), std::string::npos)
        << report;
    for (const char* fd : {"fd0:/dev/null", "fd1:/dev/null", "fd2:/dev/null"})
        EXPECT_NE(report.find(fd), std::string::npos) << report;
    // The script turned the line ends of ls into spaces, so each number stands between two spaces
    // and 200 cannot match inside 1200.
    EXPECT_EQ(report.find(" " + std::to_string(leaked) + " "), std::string::npos) << report;
    EXPECT_NE(fs::status(installer).permissions() & fs::perms::owner_exec, fs::perms::none);
    // Nothing is left behind once it has ended: no zombie.
    for (int i = 0; i < 1000 && fs::exists("/proc/" + std::to_string(pid)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A process that has ended keeps its /proc entry until it is reaped, so a missing entry shows
    // that this was done.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST_F(Handover, ApplyFreezesStopsStartsAndShutsDownInOrder) {
    auto m = ready("installer");
    const JsonObject result = run(m->apply_update(recording()));
    EXPECT_EQ(steps, (std::vector<std::string>{FREEZE, "stop", "shutdown"}));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(serialize(result), serialize(JsonObject{{"ok", true},
                                                      {"installer_path", installer_path(spec_).string()},
                                                      {"args", JsonArray{"/SILENT", "/CLOSEAPPLICATIONS",
                                                                         "/RESTARTAPPLICATIONS"}},
                                                      {"spawned", true}}));
    EXPECT_EQ(m->status().at("status"), Json("applying"));
}

TEST_F(Handover, WithoutSpawnEverythingButTheInstallerRuns) {
    auto m = ready("installer");
    ApplyOptions o = recording();
    o.spawn = false;
    const JsonObject result = run(m->apply_update(std::move(o)));
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(steps, (std::vector<std::string>{FREEZE, "stop", "shutdown"}));
    EXPECT_EQ(result.at("spawned"), Json(false));
    EXPECT_EQ(result.at("args").as_array().size(), 3u);
}

TEST_F(Handover, ThePauseComesBetweenFreezeAndStop) {
    auto m = ready("installer");
    ApplyOptions o = recording(0.3);
    double frozen = 0;
    double stopped = 0;
    o.broadcast_fn = [&](Json) { frozen = Clock::monotonic(); };
    o.stop_comfy_fn = [&]() -> boost::asio::awaitable<void> {
        stopped = Clock::monotonic();
        co_return;
    };
    run(m->apply_update(std::move(o)));
    EXPECT_GE(stopped - frozen, 0.3);
}

TEST_F(Handover, ADamagedInstallerFreezesNothing) {
    auto m = ready("installer");
    // Same path, but 18 bytes instead of 9 and another digest. The file has to be verified again
    // before the freeze, so no step is recorded and the bad file is removed.
    write_file(installer_path(spec_), "installer, damaged");
    EXPECT_THROW(run(m->apply_update(recording())), UpdateIntegrityError);
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(fs::exists(installer_path(spec_)));
    EXPECT_EQ(m->status().at("status"), Json("error"));
}

TEST_F(Handover, AFailureAfterTheFreezeIsReportedAndKeepsTheInstaller) {
    auto m = ready("installer");
    ApplyOptions o = recording();
    o.stop_comfy_fn = []() -> boost::asio::awaitable<void> {
        // With co_return in the body the throw happens inside the coroutine, so it comes out where
        // the result is awaited and not at the call.
        throw std::runtime_error("engine would not stop");
        co_return;
    };
    EXPECT_THROW(run(m->apply_update(std::move(o))), std::runtime_error);
    const JsonObject st = m->status();
    EXPECT_EQ(st.at("status"), Json("error"));
    EXPECT_EQ(st.at("error_code"), Json("apply_failed"));
    EXPECT_EQ(st.at("error"), Json("engine would not stop"));
    // The installer itself was intact, so unlike a damaged one it is kept.
    EXPECT_TRUE(fs::exists(installer_path(spec_)));
    EXPECT_TRUE(started.empty());
}

TEST_F(Handover, ASecondApplyWhileOneRunsIsRefused) {
    auto m = ready("installer");
    std::string refused;
    // The references are parameters, not captures, so they are held in the coroutine frame and do
    // not depend on the lambda object.
    run([](UpdateManager& mgr, Handover& t, std::string& refused_text) -> boost::asio::awaitable<void> {
        // The 0.3 s pause keeps the first apply busy while the second is tried; the loop below
        // waits until the first has set its status.
        auto first = net::Task::spawn(co_await boost::asio::this_coro::executor, discard(mgr.apply_update(t.recording(0.3))));
        while (mgr.status().at("status") != Json("applying")) co_await net::sleep_for(std::chrono::milliseconds(5));
        try {
            co_await mgr.apply_update(t.recording());
        } catch (const ValueError& e) {
            refused_text = e.what();
        }
        // The first task still uses the manager and the fixture, so it has to end before this
        // coroutine does.
        co_await first.join();
    }(*m, *this, refused));
    EXPECT_EQ(refused, "Update is already being applied");
    EXPECT_EQ(started.size(), 1u);
}

}  // namespace
}  // namespace velmora::updater::testing
