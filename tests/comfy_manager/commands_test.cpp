// Helper commands: the exit code and the combined output come back; a time-out
// or a cancellation ends the whole tree first.
#include "comfy_manager/comfy_manager.hpp"

#include "config/settings.hpp"
#include "net/loop.hpp"
#include "net/task.hpp"
#include "net/timing.hpp"
#include "support/process_tree.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

namespace velmora::comfy_manager {
namespace {

namespace asio = boost::asio;
using velmora::testing::none_running;
using velmora::testing::PROCESS_TREE_SCRIPT;
using velmora::testing::wait_for_tree;

struct Commands : ::testing::Test {
    asio::io_context io;
    config::Settings settings;
    // Built from settings, so it must be declared after it: members are initialised in this order.
    ComfyManager mgr{settings};
    velmora::testing::TempDir dir;
};

TEST_F(Commands, CodeAndInterleavedOutput) {
    // The line written to stderr must come back between the two from stdout, and a non-zero exit
    // code is returned, not thrown.
    const auto [code, out] = net::run_awaitable(
        io, mgr._run_cmd({"sh", "-c", "echo one; echo two >&2; echo three; exit 3"}));
    EXPECT_EQ(code, 3);
    EXPECT_EQ(out, "one\ntwo\nthree\n");
}

TEST_F(Commands, InvalidUtf8IsReplaced) {
    // printf itself turns \377 into the byte 0xFF, which cannot occur in UTF-8, and U+FFFD takes
    // its place. The expected literal is split because \xBD followed by b would be read as one
    // longer hex escape.
    const auto [code, out] = net::run_awaitable(io, mgr._run_cmd({"printf", "a\\377b\\n"}));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "a\xEF\xBF\xBD" "b\n");
}

TEST_F(Commands, WorkingFolderAndStartFailure) {
    const auto [code, out] = net::run_awaitable(io, mgr._run_cmd({"pwd"}, dir.path()));
    EXPECT_EQ(out, std::filesystem::canonical(dir.path()).string() + "\n");
    EXPECT_THROW(net::run_awaitable(io, mgr._run_cmd({"velmora-no-such-program"})), std::system_error);
    EXPECT_THROW(net::run_awaitable(io, mgr._run_cmd({"pwd"}, dir.path() / "missing")), std::system_error);
}

TEST_F(Commands, TimeOutEndsTheTree) {
    // The second "sh" becomes $0 of the script and the folder $1; the last argument is the
    // time-out.
    EXPECT_THROW(
        net::run_awaitable(io, mgr._run_cmd({"sh", "-c", PROCESS_TREE_SCRIPT, "sh", dir.path().string()}, {}, 1)),
        net::TimeoutError);
    const auto pids = wait_for_tree(dir.path());
    // Stops here on a wrong count, since an empty list would leave nothing to check.
    ASSERT_EQ(pids.size(), 3u);
    EXPECT_TRUE(none_running(pids));
}

TEST_F(Commands, CancellationEndsTheTree) {
    bool cancelled = false;
    net::run_awaitable(io, [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        // Manager and folder are passed as parameters because those are kept in the coroutine
        // frame; captures would live in the temporary lambda, gone before the task ends.
        net::Task task = net::Task::spawn(ex, [](ComfyManager& m, std::string folder) -> asio::awaitable<void> {
            std::vector<std::string> args{"sh", "-c", PROCESS_TREE_SCRIPT, "sh", std::move(folder)};
            co_await m._run_cmd(std::move(args));
        }(mgr, dir.path().string()));
        // The tree is up once it has written its ids.
        for (int i = 0; i < 3000 && !std::filesystem::exists(dir.path() / "grandchild"); ++i)
            co_await net::sleep_for(std::chrono::milliseconds(10));
        task.cancel();
        try {
            co_await task.join();
        } catch (const boost::system::system_error& e) {
            // Any other error code leaves the flag false and fails the check below.
            cancelled = e.code() == asio::error::operation_aborted;
        }
    }());
    EXPECT_TRUE(cancelled);
    const auto pids = wait_for_tree(dir.path());
    ASSERT_EQ(pids.size(), 3u);
    EXPECT_TRUE(none_running(pids));
}

TEST_F(Commands, TreeKillOfAnAbsentOrEndedProcessDoesNothing) {
    kill_process_tree_sync(nullptr);
    net::run_awaitable(io, kill_process_tree(nullptr));
    platform::ChildProcess ended = platform::spawn_process({"true", {}, {}});
    // Once waited for, a process id can be given to another process, so a later kill must not aim
    // at it.
    ended.wait();
    net::run_awaitable(io, kill_process_tree(&ended));
    EXPECT_EQ(ended.returncode(), 0);
}

}  // namespace
}  // namespace velmora::comfy_manager
