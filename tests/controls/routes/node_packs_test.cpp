// install-nodes with a pack table of the test's own and a git stand-in on
// PATH: a shell script that logs its arguments, makes the clone folder and
// fails or hangs on the commits "bad" and "slow".
#include "controls/routes/node_packs.hpp"
#include "net/http_error.hpp"
#include "routes_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace velmora::controls {
namespace {

using namespace std::chrono_literals;
using net::test::Reply;
namespace fs = std::filesystem;

// The positions follow the two calls that are made: in "clone --quiet URL FOLDER" the folder is
// $4, and in "-C FOLDER checkout --quiet COMMIT" the commit is $5. For "slow" the shell starts
// sleep as its own child, notes the pid and waits, so killing the shell alone would leave sleep
// running.
constexpr const char* GIT_SHIM = R"(#!/bin/sh
echo "$*" >> "$(dirname "$0")/git.log"
if [ "$1" = clone ]; then mkdir -p "$4"; echo "Cloning into '$4'..."; exit 0; fi
case "$5" in
  bad) echo "error: pathspec 'bad' did not match any file(s) known to git" >&2; exit 1 ;;
  slow) sleep 60 & echo $! > "$(dirname "$0")/sleep.pid"; wait; exit 0 ;;
esac
exit 0
)";

// Whether the process still runs: neither gone nor a zombie.
bool running(const std::string& pid) {
    const std::string stat = testing::read_file("/proc/" + pid + "/stat");
    // The process name stands in parentheses and may itself contain some, so the last one is
    // searched for. In "42 (sleep) S 1" it is at 9 and the state letter at 11. Text without a
    // parenthesis, such as an empty one, counts as not running.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Gives the routes three packs whose commits select the branches of the shell script, and offers
// helpers to read what an install ran and left behind.
class NodePackInstall : public test::ControlRoutes {
protected:
    NodePackInstall() {
        fs::create_directories(bin());
        std::ofstream(bin() / "git") << GIT_SHIM;
        // The script needs the execute permission, or it could not be started as git.
        fs::permissions(bin() / "git", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        // The script's folder goes first so that it is found before a real git. The old value
        // stays behind it because the script itself needs mkdir, dirname and sleep.
        env_.set("PATH", bin().string() + ":" + (path ? path : ""));
        packs_ = {{"aux", {"aux_nodes", "https://example.invalid/aux.git", "abc123"}},
                  {"broken", {"broken_nodes", "https://example.invalid/broken.git", "bad"}},
                  {"slow", {"slow_nodes", "https://example.invalid/slow.git", "slow"}}};
        go_online();
    }
    fs::path bin() const { return dir_.path() / "bin"; }
    // One line for each git run, in order; the list is empty if git never ran and there is no log.
    std::vector<std::string> git_calls() const {
        std::vector<std::string> lines;
        std::ifstream in(bin() / "git.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // What the installs left in their working folder.
    std::size_t leftovers() const {
        const fs::path work = engine_dir() / ".velmora-node-packs";
        // A working folder that was never created counts as zero leftovers.
        return fs::exists(work) ? std::distance(fs::directory_iterator(work), fs::directory_iterator()) : 0;
    }

    testing::ScopedEnv env_;
};

TEST_F(NodePackInstall, ClonesAtTheCommitThenReportsItPresent) {
    Reply r = post("/api/control/install-nodes", JsonObject{{"pack", "aux"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"ok":true,"restart":true})");
    EXPECT_TRUE(fs::is_directory(engine_dir() / "custom_nodes" / "aux_nodes"));
    const std::vector<std::string> calls = git_calls();
    ASSERT_EQ(calls.size(), 2u);
    // Only the start is compared, since the working folder's name goes on after the dash.
    EXPECT_TRUE(calls[0].starts_with("clone --quiet https://example.invalid/aux.git " + engine_dir().string() +
                                     "/.velmora-node-packs/aux_nodes-"))
        << calls[0];
    // Takes the last word of the clone line, which works as long as the temporary path has no
    // spaces.
    const std::string work = calls[0].substr(calls[0].rfind(' ') + 1);
    // The checkout runs in the working folder, so a pack gets its place in custom_nodes only at
    // the right commit.
    EXPECT_EQ(calls[1], "-C " + work + " checkout --quiet abc123");
    EXPECT_EQ(leftovers(), 0u);

    r = post("/api/control/install-nodes", JsonObject{{"pack", "aux"}});
    EXPECT_EQ(r.body, R"({"ok":true,"already":true,"restart":true})");
    // Still two calls: a pack that is already present is reported without running git.
    EXPECT_EQ(git_calls().size(), 2u);
}

TEST_F(NodePackInstall, FailingCheckoutLeavesNoPack) {
    const Reply r = post("/api/control/install-nodes", JsonObject{{"pack", "broken"}});
    EXPECT_EQ(r.status, 500);
    // The answer carries what git wrote to its error output, including the final newline.
    EXPECT_EQ(detail(r), "Не удалось установить узлы: error: pathspec 'bad' did not match any file(s) known to git\n");
    EXPECT_EQ(git_calls().size(), 2u);
    EXPECT_FALSE(fs::exists(engine_dir() / "custom_nodes" / "broken_nodes"));
    // The clone had succeeded and made its folder, so the failed checkout has to remove it.
    EXPECT_EQ(leftovers(), 0u);
}

TEST_F(NodePackInstall, TimeOutKillsTheProcessGroup) {
    const Reply r = post("/api/control/install-nodes", JsonObject{{"pack", "slow"}});
    EXPECT_EQ(r.status, 500);
    const std::string sleeper = testing::read_file(bin() / "sleep.pid");
    // Proves that the slow branch was reached; without a recorded pid the checks below would pass
    // for nothing.
    ASSERT_FALSE(sleeper.empty());
    // The group got SIGKILL before the answer; its end is the kernel's to finish.
    for (int i = 0; i < 500 && running(sleeper.substr(0, sleeper.find('\n'))); ++i)
        std::this_thread::sleep_for(10ms);
    // The loop above waits at most 500 times 10 ms, so 5 seconds; a sleeper alive after that fails
    // the test.
    EXPECT_FALSE(running(sleeper.substr(0, sleeper.find('\n'))));
    EXPECT_FALSE(fs::exists(engine_dir() / "custom_nodes" / "slow_nodes"));
    EXPECT_EQ(leftovers(), 0u);
}

TEST_F(NodePackInstall, UnknownPackAndNoEngineFolder) {
    // No pack, an unknown one and a number instead of a name must all get the same answer.
    for (const Json& body : {Json(JsonObject{}), Json(JsonObject{{"pack", "any"}}), Json(JsonObject{{"pack", 1}})}) {
        const Reply r = post("/api/control/install-nodes", body);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(detail(r), "Unknown node pack");
    }
    // The lambda is called at once and its coroutine uses the captured this through the closure,
    // which lives until the end of the statement. That is long enough because on_loop hands back
    // the finished status.
    const int status = server_.on_loop([this]() -> asio::awaitable<int> {
        try {
            co_await install_node_pack(packs_.front().second, nullptr, 3s);
        } catch (const net::HttpError& e) {
            // The values tell failures apart: -1 is an error with another text, and 0 means that
            // nothing was thrown.
            co_return e.detail() == Json("Не найдена папка движка генерации") ? e.status() : -1;
        }
        co_return 0;
    }());
    EXPECT_EQ(status, 500);
    // All of these requests have to be turned down before git is started.
    EXPECT_TRUE(git_calls().empty());
}

}  // namespace
}  // namespace velmora::controls
