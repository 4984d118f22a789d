// Child processes: a session of their own when asked, standard input from the
// null device, the given working folder and arguments.
#include "platform/process_spawn.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace velmora::platform {
namespace {

using velmora::testing::read_file;

// Polls every 10 ms for at most 6000 tries, about a minute. The fallback -1000 cannot be mistaken
// for an exit code (0 to 255) or for a negated signal number such as -9.
int wait_for_end(ChildProcess& child) {
    for (int i = 0; i < 6000; ++i) {
        if (auto code = child.poll()) return *code;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1000;
}

TEST(ProcessSpawn, StartsInANewSessionWithNullInput) {
    velmora::testing::TempDir dir;
    const auto out = dir.path() / "out";
    std::filesystem::create_directories(out);
    // With sh -c, the word after the script becomes $0, so the output folder is $1 and "two words"
    // is $2, which shows that an argument with a space arrives whole. The sixth field of
    // /proc/PID/stat is the session id. $$ names the shell itself, whereas /proc/self inside
    // readlink would name readlink.
    const char* script =
        "read -r _ _ _ _ _ sid _ < /proc/$$/stat; echo \"$sid $$\" > \"$1/sid\";"
        "readlink /proc/$$/fd/0 > \"$1/stdin\"; pwd > \"$1/cwd\"; echo \"$2\" > \"$1/arg\"; exit 7";
    SpawnOptions options{"/bin/sh", {"-c", script, "sh", out.string(), "two words"}, dir.path()};
    options.new_session = true;
    auto child = spawn_process(options);
    EXPECT_EQ(wait_for_end(child), 7);
    EXPECT_EQ(child.poll(), 7) << "the code stays known after reaping";

    std::istringstream sid(read_file(out / "sid"));
    pid_t session = 0, self = 0;
    sid >> session >> self;
    EXPECT_EQ(session, self) << "session leader";
    EXPECT_EQ(self, child.pid());
    EXPECT_EQ(read_file(out / "stdin"), "/dev/null\n");
    EXPECT_EQ(read_file(out / "cwd"), std::filesystem::canonical(dir.path()).string() + "\n");
    EXPECT_EQ(read_file(out / "arg"), "two words\n");
}

TEST(ProcessSpawn, SignalEndIsANegativeCode) {
    // The shell kills itself, and the signal number comes back negated, which keeps it apart from
    // a plain exit with 9.
    auto child = spawn_process({"/bin/sh", {"-c", "kill -9 $$"}, {}});
    EXPECT_EQ(wait_for_end(child), -9);
}

TEST(ProcessSpawn, MissingProgramThrowsNamingIt) {
    try {
        spawn_process({"/nonexistent/velmora-helper", {}, {}});
        FAIL() << "started";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/velmora-helper"), std::string::npos);
    }
}

}  // namespace
}  // namespace velmora::platform
