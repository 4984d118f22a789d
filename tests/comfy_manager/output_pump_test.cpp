// The output pump over real child processes: lines and milestones, the
// tail, the exit report, a stream that closes before the exit, a stop.
#include "lifecycle_fixture.hpp"

#include "platform/child_async.hpp"

namespace velmora::comfy_manager {
namespace {

using namespace testing;

// Keeps the code and tail of each on_crash call, so a test can check that a crash was reported and
// also which output went with it.
struct Pump : Lifecycle {
    std::vector<std::pair<int, std::string>> crashes;

    Pump() {
        mgr->on_crash = [this](int code, std::string tail) -> asio::awaitable<void> {
            crashes.emplace_back(code, std::move(tail));
            co_return;
        };
    }
    // Runs `script` under sh as the engine and pumps its output to the end.
    void pump(const std::string& script) {
        platform::SpawnOptions o;
        o.program = "/bin/sh";
        o.args = {"-c", script};
        o.output = platform::OutputMode::merged_pipe;
        platform::ChildProcess child = platform::spawn_process(o);
        // Cleared just before pumping, so the state set by start_at does not mix with what the
        // pump itself reports.
        states.clear();
        // child is a local, so the pump has to finish inside run before this function returns.
        run(mgr->_pump_output(child));
    }
    // Call this before pump, which clears the recorded states. An empty progress sets a state that
    // carries none.
    void start_at(EngineState state, std::optional<double> progress) {
        run(mgr->_set_state(state, "", progress));
    }
    std::vector<std::string> tail() const { return {mgr->_engine_tail.begin(), mgr->_engine_tail.end()}; }
};

struct LineCase {
    const char* name;
    EngineState state;
    std::optional<double> progress;
    // It is pasted between single quotes as printf's format, so it must hold no single quote, and
    // a percent sign would start a conversion. Backslashes are doubled in the source so that
    // printf, not the compiler, turns \n or \377 into a byte.
    const char* output;  // printf format text
    std::vector<std::string> tail;
    // Written as state, text and progress joined by bars; the progress part is left out when there
    // is none.
    std::vector<std::string> states;  // before the exit report
};

class Lines : public Pump, public ::testing::WithParamInterface<LineCase> {};

TEST_P(Lines, TailAndMilestones) {
    const LineCase& c = GetParam();
    start_at(c.state, c.progress);
    pump(std::string("printf '") + c.output + "'");
    EXPECT_EQ(tail(), c.tail);
    // The exit report comes last. It is checked and popped, so that what remains is only what the
    // output lines caused; the ASSERT keeps back() off an empty vector.
    auto got = state_lines();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "stopped|Движок остановлен (код 0)");
    got.pop_back();
    EXPECT_EQ(got, c.states);
}

// A step is reported when it raises progress: climbs_in_order goes from 0.05 to 0.42, 0.82 and
// 0.95, so its four lines give three states, and at 0.42 the Device line gives none. A line with
// two keys is judged by the first row that matches, and a running engine only gathers its tail. In
// blanks_and_crlf the blank lines vanish and trailing spaces and carriage returns are trimmed,
// while the two leading spaces of the second line stay.
INSTANTIATE_TEST_SUITE_P(
    ComfyManager, Lines,
    ::testing::Values(
        LineCase{"keys_ignore_case",
                 EngineState::warming,
                 0.12,
                 "Total VRAM 24564 MB\\n",
                 {"Total VRAM 24564 MB"},
                 {"warming|Инициализация видеокарты и PyTorch…|0.28"}},
        LineCase{"lower_step_changes_nothing",
                 EngineState::warming,
                 0.42,
                 "Device: cuda:0\\n",
                 {"Device: cuda:0"},
                 {}},
        LineCase{"first_matching_row_only",
                 EngineState::warming,
                 0.58,
                 "device: x; Starting server\\n",
                 {"device: x; Starting server"},
                 {}},
        LineCase{"running_only_keeps",
                 EngineState::running,
                 std::nullopt,
                 "Starting server\\n",
                 {"Starting server"},
                 {}},
        LineCase{"climbs_in_order",
                 EngineState::starting,
                 0.05,
                 "pytorch version: 2\\nImport times for custom nodes:\\nprestartup times\\nTo see the GUI go "
                 "to: x\\n",
                 {"pytorch version: 2", "Import times for custom nodes:", "prestartup times",
                  "To see the GUI go to: x"},
                 {"warming|Настройка видеопамяти…|0.42", "warming|Загрузка расширений и узлов…|0.82",
                  "warming|Запуск локального сервера движка…|0.95"}},
        LineCase{"blanks_and_crlf",
                 EngineState::running,
                 std::nullopt,
                 "  \\t \\n\\nfirst\\r\\n  second  \\n",
                 {"first", "  second"},
                 {}},
        LineCase{"invalid_utf8_replaced",
                 EngineState::warming,
                 0.12,
                 "set \\377vram state\\n",
                 {"set \xEF\xBF\xBDvram state"},
                 {}},
        LineCase{"last_line_without_feed", EngineState::running, std::nullopt, "a\\nb", {"a", "b"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pump, KeepsTheLastEightyLines) {
    start_at(EngineState::running, std::nullopt);
    pump("i=1; while [ $i -le 81 ]; do echo \"line $i\"; i=$((i+1)); done");
    const auto t = tail();
    ASSERT_EQ(t.size(), 80u);
    EXPECT_EQ(t.front(), "line 2");
    EXPECT_EQ(t.back(), "line 81");
}

TEST_F(Pump, ALongLineIsCutAtSixtyFourKibibytes) {
    start_at(EngineState::running, std::nullopt);
    // The first echo ends the long line. Of its 100000 bytes the first 65536 are kept and the
    // other 34464 are dropped, not carried into a second line, which is why the tail has two
    // entries.
    pump("head -c 100000 /dev/zero | tr '\\0' a; echo; echo next");
    const auto t = tail();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], std::string(65536, 'a'));
    EXPECT_EQ(t[1], "next");
}

TEST_F(Pump, ExitCodesAreReported) {
    start_at(EngineState::running, std::nullopt);
    // Code 0 still logs a warning and stops the engine, but does not call on_crash.
    pump("echo fine");
    EXPECT_TRUE(crashes.empty());
    EXPECT_TRUE(log->has("WARNING [Движок] Процесс завершился (код 0)"));

    // The tail handed over holds this run's lines joined by a line feed, without "fine" from the
    // run before.
    pump("echo one; echo two; exit 1");
    EXPECT_EQ(state_lines().back(), "stopped|Движок остановлен (код 1)");
    ASSERT_EQ(crashes.size(), 1u);
    EXPECT_EQ(crashes[0], (std::pair<int, std::string>{1, "one\ntwo"}));

    // With no hook set, a nonzero exit must still end in the stopped state.
    mgr->on_crash = nullptr;
    pump("exit 2");
    EXPECT_EQ(state_lines().back(), "stopped|Движок остановлен (код 2)");
}

TEST_F(Pump, AStreamClosingBeforeTheExitStillReportsTheCrash) {
    start_at(EngineState::running, std::nullopt);
    // The shell closes both its outputs and lives on for 0.3 seconds, so the end of the stream
    // comes before the exit. Code 4 can only be had by waiting for the process after reading ends.
    pump("echo bye; exec >&- 2>&-; sleep 0.3; exit 4");
    EXPECT_EQ(state_lines().back(), "stopped|Движок остановлен (код 4)");
    ASSERT_EQ(crashes.size(), 1u);
    EXPECT_EQ(crashes[0].first, 4);
}

TEST_F(Pump, AStopMidReadReportsNothing) {
    platform::SpawnOptions o;
    o.program = "/bin/sh";
    // exec puts sleep in the shell's place, so there is one process to stop and no child left
    // holding the pipe.
    o.args = {"-c", "echo started; exec sleep 600"};
    o.output = platform::OutputMode::merged_pipe;
    o.new_session = true;
    // The pump is given the child held in mgr->proc, so that has to be filled before the task
    // starts.
    mgr->proc.emplace(platform::spawn_process(o));
    mgr->_reader_task = net::Task::spawn(io.get_executor(), mgr->_pump_output(*mgr->proc), "pump");
    // Until the first line is in, the pump is reading.
    for (int i = 0; i < 20000 && mgr->_engine_tail.empty(); ++i) io.run_for(std::chrono::milliseconds(1));
    ASSERT_EQ(tail(), std::vector<std::string>{"started"});
    states.clear();
    run(mgr->stop());
    // A requested stop is no crash: the pump ends without its exit report, so no state, hook call
    // or engine log line follows.
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(crashes.empty());
    EXPECT_FALSE(mgr->proc);
    EXPECT_FALSE(mgr->_reader_task.valid());
    EXPECT_TRUE(log->has("INFO [ComfyUI] Остановка..."));
    EXPECT_FALSE(log->has("[Движок]"));
}

}  // namespace
}  // namespace velmora::comfy_manager
