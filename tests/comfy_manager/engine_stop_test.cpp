// Stopping the engine: nothing to stop, an engine that ends on SIGTERM, a
// tree that ignores it (the tree kill, seen in /proc), a crashed engine,
// restart, and the exit hook.
#include "lifecycle_fixture.hpp"

#include "support/process_tree.hpp"

namespace velmora::comfy_manager {
namespace {

using namespace testing;
using velmora::testing::none_running;
using velmora::testing::PROCESS_TREE_SCRIPT;
using velmora::testing::wait_for_tree;

struct Stop : Lifecycle {
    // Starts `script` as the engine would be: its own session, output piped,
    // read by the pump.
    void launch(const std::string& script, std::vector<std::string> extra = {}) {
        platform::SpawnOptions o;
        o.program = "/bin/sh";
        o.args = {"-c", script};
        o.args.insert(o.args.end(), extra.begin(), extra.end());
        o.output = platform::OutputMode::merged_pipe;
        o.new_session = true;
        mgr->proc.emplace(platform::spawn_process(o));
        mgr->_reader_task = net::Task::spawn(io.get_executor(), mgr->_pump_output(*mgr->proc), "pump");
    }
};

TEST_F(Stop, NothingLaunchedOnlyMarksStopping) {
    run(mgr->stop());
    run(mgr->stop());
    EXPECT_TRUE(mgr->_stopping);
    EXPECT_TRUE(log->lines.empty());
    EXPECT_TRUE(states.empty());
}

TEST_F(Stop, AnEngineThatEndsOnSigterm) {
    run(mgr->_set_state(EngineState::running, "Движок готов"));
    launch("echo up; exec sleep 600");
    const pid_t pid = mgr->proc->pid();
    run(mgr->stop());
    EXPECT_TRUE(none_running({pid}));
    EXPECT_EQ(mgr->state, EngineState::running);
    EXPECT_EQ(log->lines, std::vector<std::string>{"INFO [ComfyUI] Остановка..."});
}

TEST_F(Stop, ATreeThatIgnoresSigtermIsKilledWhole) {
    launch(PROCESS_TREE_SCRIPT, {"sh", dir.path().string()});
    const std::vector<pid_t> tree = wait_for_tree(dir.path());
    ASSERT_EQ(tree.size(), 3u);
    run(mgr->stop());
    EXPECT_TRUE(none_running(tree));
    EXPECT_FALSE(mgr->proc);
}

TEST_F(Stop, AfterACrashOnlyTheFieldsAreCleared) {
    launch("exit 3");
    run(mgr->_reader_task.join());
    EXPECT_EQ(mgr->state, EngineState::stopped);
    log->lines.clear();
    run(mgr->stop());
    EXPECT_FALSE(mgr->proc);
    EXPECT_TRUE(log->lines.empty());
}

TEST_F(Stop, TheExitHookKillsARunningTree) {
    mgr->_atexit_stop();  // nothing launched: nothing happens
    launch(PROCESS_TREE_SCRIPT, {"sh", dir.path().string()});
    const std::vector<pid_t> tree = wait_for_tree(dir.path());
    ASSERT_EQ(tree.size(), 3u);
    mgr->_atexit_stop();
    EXPECT_TRUE(none_running(tree));
    mgr->_reader_task.cancel();
    run(mgr->stop());
}

TEST_F(Stop, RestartOfAnEngineRunElsewhereSettles) {
    settings.comfy_managed = false;
    run(mgr->restart());
    EXPECT_EQ(state_lines(), (std::vector<std::string>{"restarting|Перезагрузка движка…", "idle|"}));
    EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{{"setup", "Перезагрузка движка…"}}));
    EXPECT_FALSE(mgr->_stopping);
}

}  // namespace
}  // namespace velmora::comfy_manager
