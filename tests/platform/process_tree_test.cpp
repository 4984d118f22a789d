// The tree kill ends a child, its children and a grandchild that ignores
// SIGTERM and left the group; once the child is reaped it signals nothing.
#include "platform/process_spawn.hpp"
#include "platform/run_capture.hpp"
#include "support/process_tree.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

using velmora::testing::none_running;
using velmora::testing::PROCESS_TREE_SCRIPT;
using velmora::testing::wait_for_tree;

struct TreeCase {
    std::string_view name;
    // False leaves the child in the test program's own process group, where a signal to the whole
    // group would hit the tests too.
    bool new_session;
};

class KillTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(KillTree, LeavesNoneOfTheTreeRunning) {
    velmora::testing::TempDir dir;
    SpawnOptions options{"sh", {"-c", PROCESS_TREE_SCRIPT, "sh", dir.path().string()}, {}};
    options.new_session = GetParam().new_session;
    ChildProcess child = spawn_process(options);
    // The kill has to wait until all three processes are up; killing earlier could pass without a
    // grandchild ever having existed.
    const auto pids = wait_for_tree(dir.path());
    ASSERT_EQ(pids.size(), 3u);
    kill_process_tree(child);
    EXPECT_EQ(child.wait(), -9);
    EXPECT_TRUE(none_running(pids));
}

INSTANTIATE_TEST_SUITE_P(Platform, KillTree,
                         ::testing::Values(TreeCase{"own_group", true}, TreeCase{"our_group", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KillTree, AReapedChildIsNotSignalled) {
    ChildProcess child = spawn_process({"sh", {"-c", "exit 0"}, {}});
    EXPECT_EQ(child.wait(), 0);
    kill_process_tree(child);  // its id may belong to another process by now
    EXPECT_EQ(child.returncode(), 0);
}

TEST(SpawnOptions, PipesEnvironmentAndMissingFolder) {
    velmora::testing::ScopedEnv env;
    env.set("VELMORA_SPAWN_KEEP", "kept");
    env.set("VELMORA_SPAWN_DROP", "dropped");
    SpawnOptions options{"sh", {"-c", "echo \"$VELMORA_SPAWN_KEEP/$VELMORA_SPAWN_DROP/$VELMORA_SPAWN_NEW\"; echo err >&2"},
                         {}};
    options.output = OutputMode::separate_pipes;
    // An entry without a value removes the variable, one with text sets it, and a variable not
    // listed is inherited. The script therefore prints "kept//new", with nothing between the
    // slashes for the dropped one.
    options.env = {{"VELMORA_SPAWN_DROP", std::nullopt}, {"VELMORA_SPAWN_NEW", "new"}};
    ChildProcess child = spawn_process(options);
    std::string out, err;
    char buf[256];
    // Reading stdout to its end before touching stderr works because the script writes just four
    // bytes to stderr. A child that filled the stderr pipe would block, and this loop would wait
    // on it.
    for (ssize_t n; (n = ::read(child.stdout_pipe.get(), buf, sizeof buf)) > 0;) out.append(buf, n);
    for (ssize_t n; (n = ::read(child.stderr_pipe.get(), buf, sizeof buf)) > 0;) err.append(buf, n);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(out, "kept//new\n");
    EXPECT_EQ(err, "err\n");

    // A folder that cannot be entered and a program that cannot be found both surface as an
    // exception from the spawn call, not as a child's exit code.
    EXPECT_THROW(spawn_process({"sh", {"-c", "true"}, "/nonexistent/velmora-folder"}), std::system_error);
    EXPECT_THROW(spawn_process({"velmora-no-such-program", {}, {}}), std::system_error);
}

TEST(RunCapture, CodeOutputTimeOutAndMissingProgram) {
    // A non-zero exit still counts as a result, and the text sent to stderr stays out of the
    // output.
    const auto ok = run_capture({"sh", "-c", "echo hello; echo noise >&2; exit 3"}, std::chrono::seconds(30));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->exit_code, 3);
    EXPECT_EQ(ok->output, "hello\n");
    velmora::testing::TempDir dir;
    EXPECT_FALSE(run_capture({"sh", "-c", PROCESS_TREE_SCRIPT, "sh", dir.path().string()},
                             std::chrono::milliseconds(300))
                     .has_value());
    // The 300 ms limit may end the script before its whole tree has started, so an empty list is
    // accepted and survivors are looked for just when the ids are known.
    if (const auto pids = wait_for_tree(dir.path()); !pids.empty()) {
        EXPECT_TRUE(none_running(pids));
    }
    EXPECT_FALSE(run_capture({"velmora-no-such-program"}, std::chrono::seconds(1)).has_value());
}

}  // namespace
}  // namespace velmora::platform
