// Engine events moving runs along, held early events, and recovery after a
// reconnection.
#include "jobs/fixture.hpp"

namespace velmora::jobs::test {
namespace {

// Drives the manager's event handler and its recovery. Most tests put jobs into the manager with
// routed() and feed it messages through send(), which returns only when the handler has finished,
// so the state can be checked at once. The tests of restarts and lost connections use the engine
// itself and must wait for states to come. Time stands in wall_ and mono_ once use_test_clock()
// has been called.
class EventsTest : public JobsTest {
protected:
    // The test clock reads wall_ and mono_ of this object. They are gone by the time the base
    // destructor runs the loop to stop the client, so the clock has to be put back here, before
    // that.
    ~EventsTest() override { Clock::reset(); }

    // A job of `n` runs routed under "p0", "p1"... without the engine.
    std::shared_ptr<Job> routed(int n = 1, std::string status = "queued") {
        // The id follows the number of jobs already known: the first is "j0", the next "j1".
        // Prompt ids are built on it, so the second run of the first job is "j0p1".
        auto job = std::make_shared<Job>(Job{.id = "j" + std::to_string(manager_->jobs.size()),
                                             .workflow_id = "wf",
                                             .workflow_name = "Портрет",
                                             .titles = {{"3", "Сэмплер"}},
                                             .runs = {}});
        for (int i = 0; i < n; ++i) {
            job->runs.push_back(make_run(i, nullptr));
            job->runs.back().status = status;
            job->runs.back().prompt_id = job->id + "p" + std::to_string(i);
        }
        manager_->jobs.insert(job->id, job);
        // Done only after all runs are in place, because each route points into the vector and a
        // later push_back could move its elements.
        for (jobs::Run& r : job->runs) manager_->_by_prompt.insert(*r.prompt_id, Route{job, &r});
        return job;
    }
    void send(std::string event, std::string_view data) { run(manager_->_on_event(event, parse(data))); }
    void send(std::string event, Json data) { run(manager_->_on_event(event, std::move(data))); }
    // Keeps string literals on the parsing path. Json can be built from a string as well, and
    // would then hold the text itself instead of the object it describes.
    void send(std::string event, const char* data) { send(std::move(event), std::string_view(data)); }

    // Step times come from the wall clock, while the spacing of previews follows the monotonic
    // one.
    double wall_ = 1'800'000'000.0;
    double mono_ = 5000.0;
    void use_test_clock() {
        // The fields are read on each call, so a test moves time just by changing them.
        Clock::set_for_test([this] { return wall_; }, [this] { return mono_; });
    }
};

// A null `value` or `max` leaves the key out of the message altogether. Node "3" is the one
// routed() gives a title.
Json progress(const std::string& pid, Json value, Json max, std::string node = "3") {
    JsonObject d;
    d["prompt_id"] = pid;
    if (!value.is_null()) d["value"] = value;
    if (!max.is_null()) d["max"] = max;
    d["node"] = node;
    return d;
}

TEST_F(EventsTest, StepTimingFollowsTheLastProgressSeries) {
    use_test_clock();
    const auto job = routed();
    jobs::Run& r = job->runs[0];
    const double t0 = wall_;
    // The clock moves after each tick, so the twentieth comes 19 x 0.5 = 9.5 s after the first.
    for (int v = 1; v <= 20; ++v) {
        send("progress", progress("j0p0", v, 20));
        wall_ += 0.5;
    }
    EXPECT_EQ(r.steps, 20);
    EXPECT_EQ(*r.step_t0, t0);
    EXPECT_DOUBLE_EQ(*r.step_t1 - *r.step_t0, 9.5);  // 19 steps in 9.5 s: 2.0 steps/s
    EXPECT_EQ(r.progress, 1.0);
    EXPECT_EQ(r.node, "Сэмплер");

    // The maximum changes from 20 to 4, which starts a new series: the first step time moves to
    // now.
    send("progress", progress("j0p0", 1, 4));  // a second pass with its own count
    EXPECT_EQ(r.steps, 4);
    EXPECT_EQ(*r.step_t0, wall_);
    wall_ += 1;
    send("progress", progress("j0p0", 2, 4, "99"));  // unknown node: the shown node stays
    // The second tick of a series leaves its start where it was, one second back.
    EXPECT_EQ(*r.step_t0, wall_ - 1);
    EXPECT_EQ(r.progress, 0.5);
    EXPECT_EQ(r.node, "Сэмплер");
    wall_ += 1;
    send("progress", progress("j0p0", 1, 4));  // the same count again starts over at its first tick
    EXPECT_EQ(*r.step_t0, wall_);

    send("progress", progress("j0p0", 5, nullptr));  // no max counts as 1
    // 5 of 1 would be 5.0; progress is capped at 1.0.
    EXPECT_EQ(r.progress, 1.0);
    EXPECT_EQ(r.steps, 1);
    // 20 ticks of the first series and four single ones after it.
    EXPECT_EQ(job_events(job->id).size(), 24u);  // every tick publishes
}

Json preview(std::optional<std::string> pid) {
    JsonObject d;
    d["mime"] = "image/jpeg";
    // Three bytes make exactly four base64 characters with no padding: "/9j/".
    d["bytes"] = std::string("\xff\xd8\xff", 3);
    d["prompt_id"] = pid ? Json(*pid) : Json(nullptr);
    return d;
}

// The manager's limit lies above 0.0625 s and no higher than 0.125 s. A dropped preview does not
// restart the wait: the last one comes 0.0625 s after the dropped one but 0.125 s after the one
// that was sent, and it passes.
TEST_F(EventsTest, PreviewsAreThrottledPerJob) {
    use_test_clock();
    const auto a = routed();
    const auto b = routed();
    send("preview", preview("j0p0"));
    mono_ += 0.0625;
    send("preview", preview("j0p0"));  // too soon: dropped
    send("preview", preview("j1p0"));  // another job: sent
    mono_ += 0.0625;
    send("preview", preview(std::nullopt));  // no prompt id and nothing running: dropped
    // Makes "j0p0" the running prompt, which is where a preview without a prompt id goes.
    send("execution_start", R"({"prompt_id": "j0p0"})");
    send("preview", preview(std::nullopt));  // the running prompt's, 0.12 s after the first
    std::vector<Json> sent;
    for (const Json& e : events_)
        if (e.at("type") == "preview") sent.push_back(e);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].at("job_id"), Json(a->id));
    EXPECT_EQ(sent[0].at("image"), Json("data:image/jpeg;base64,/9j/"));
    EXPECT_EQ(sent[1].at("job_id"), Json(b->id));
    EXPECT_EQ(sent[2].at("job_id"), Json(a->id));
}

// `data` is the event as the engine sends it; `error` is expected on the run and in the log line
// alike.
struct ErrorCase {
    std::string_view name;
    std::string data;
    std::string error;
};

class ExecutionError : public EventsTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ExecutionError, NamesTheFailingNode) {
    // Both runs are active and the event names the second, so the checks on runs[1] and on "(2/2)"
    // show that the prompt id picks the run.
    const auto job = routed(2, "running");
    // Set by hand, as no start event was sent; the failure has to clear it.
    manager_->_running = "j0p1";
    send("execution_error", GetParam().data);
    const jobs::Run& r = job->runs[1];
    EXPECT_EQ(r.status, "error");
    EXPECT_EQ(r.error, GetParam().error);
    EXPECT_TRUE(r.finished);
    EXPECT_TRUE(r.error_details->starts_with("Workflow: Портрет\nNode: "));
    EXPECT_FALSE(manager_->_running);
    EXPECT_TRUE(log_->has("Генерация «Портрет» (2/2): ошибка — " + GetParam().error));
    EXPECT_EQ(job_events(job->id).back().at("error_details"), Json(*r.error_details));
}

// The failing node is named by its title, else its type, else the word "node". The message is
// trimmed, and a missing one becomes "execution failed".
INSTANTIATE_TEST_SUITE_P(
    Jobs, ExecutionError,
    ::testing::Values(
        ErrorCase{"titled", R"({"prompt_id": "j0p1", "node_id": "3", "node_type": "KSampler", "exception_message": " OOM \n"})",
                  "Сэмплер: OOM"},
        ErrorCase{"untitled", R"({"prompt_id": "j0p1", "node_id": "8", "node_type": "VAEDecode", "exception_message": "bad"})",
                  "VAEDecode: bad"},
        ErrorCase{"neither", R"({"prompt_id": "j0p1", "node_id": "8", "exception_message": "bad"})", "node: bad"},
        ErrorCase{"no_message", R"({"prompt_id": "j0p1", "node_id": "3"})", "Сэмплер: execution failed"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(EventsTest, ExecutingShowsTheNodeAndInterruptionCancels) {
    const auto job = routed();
    // This event alone moves a queued run to "running". Node "42" has no title, so its id is
    // shown.
    send("executing", R"({"prompt_id": "j0p0", "node": "42"})");
    EXPECT_EQ(job->runs[0].status, "running");
    EXPECT_EQ(job->runs[0].node, "42");
    // The node may also come as a number; it has to find the title stored under "3".
    send("executing", R"({"prompt_id": "j0p0", "node": 3})");
    EXPECT_EQ(job->runs[0].node, "Сэмплер");
    // Outputs are kept under the node id as text, even when it came as a number. They are what
    // collection falls back to when the history stays silent.
    send("executed", R"({"prompt_id": "j0p0", "node": 9, "output": {"images": []}})");
    EXPECT_TRUE(job->runs[0].outputs.contains("9"));
    manager_->_running = "j0p0";
    send("execution_interrupted", R"({"prompt_id": "j0p0"})");
    EXPECT_EQ(job->runs[0].status, "cancelled");
    EXPECT_TRUE(job->runs[0].finished);
    EXPECT_FALSE(manager_->_running);
    EXPECT_TRUE(log_->has("Генерация «Портрет»: прервана"));
}

// The engine may still send events for a run that was cancelled here. They must not revive it or
// publish anything, but the interruption still has to free the running prompt, or later previews
// without an id would be matched to a dead one.
TEST_F(EventsTest, ACancelledRunIgnoresEventsButClearsTheRunningPrompt) {
    const auto job = routed(1, "cancelled");
    send("execution_start", R"({"prompt_id": "j0p0"})");
    EXPECT_FALSE(manager_->_running);
    // Stands for a run that was already executing when it was cancelled.
    manager_->_running = "j0p0";
    send("progress", progress("j0p0", 1, 4));
    EXPECT_EQ(manager_->_running, "j0p0");
    send("execution_interrupted", R"({"prompt_id": "j0p0"})");
    EXPECT_FALSE(manager_->_running);
    EXPECT_EQ(job->runs[0].status, "cancelled");
    EXPECT_FALSE(job->runs[0].started);
    EXPECT_TRUE(job_events(job->id).empty());
}

// Both engine messages are turned into the same complete message with online state, queue length
// and preview flag, so a listener needs no earlier one to read it.
TEST_F(EventsTest, ConnectionAndStatusBecomeComfyEvents) {
    send("status", R"({"status": {"exec_info": {"queue_remaining": 0}}})");
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back(), parse(R"({"type": "comfy", "online": true, "queue": 0, "previews": true})"));
    send("connection", R"({"online": false})");
    EXPECT_EQ(events_.back(), parse(R"({"type": "comfy", "online": false, "queue": 0, "previews": true})"));
}

// --- the engine finishing before the queue answer ----------------------------

struct EarlyCase {
    std::string_view name;
    bool finish_before_answer, all_cached;
};

class EarlyEvents : public JobsTest, public ::testing::WithParamInterface<EarlyCase> {};

// Events can arrive for a prompt id that the manager has not been told yet. They have to be held
// and replayed once the queue answer gives the id; otherwise the run would wait for an ending that
// has already passed.
TEST_P(EarlyEvents, StillEndDone) {
    engine_.script().finish_before_answer = GetParam().finish_before_answer;
    engine_.script().all_cached = GetParam().all_cached;
    if (GetParam().all_cached) {
        // Cached prompts end before the queue answer is read.
        engine_.hold_prompt_answers();
    }
    const auto job = submit(runs_of(2));
    if (GetParam().all_cached) {
        // The engine reports its queue taken up, then empty again: every
        // event of the prompt has been handled before its queue answer.
        wait([&] {
            // An empty queue counts only after a busy one, since a 0 may also have been reported
            // before the prompt was taken up. Each poll scans the list from its start, so the flag
            // begins false every time.
            bool busy = false;
            for (const Json& e : events_) {
                if (e.at("type") != "comfy") continue;
                if (e.at("queue") == Json(1)) busy = true;
                if (busy && e.at("queue") == Json(0)) return true;
            }
            return false;
        });
        // Must come before the wait for "done": until the answer is released the manager has no
        // prompt id to match the held events with.
        engine_.release_prompt_answers();
    }
    wait_status(*job, "done");
    EXPECT_EQ(job->runs[0].results.size(), 1u);
    EXPECT_EQ(job->runs[1].results.size(), 1u);
    // The start time is set although the start event came before the prompt id was known.
    EXPECT_TRUE(job->runs[0].started);
    EXPECT_EQ(library_->list().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Jobs, EarlyEvents,
                         ::testing::Values(EarlyCase{"finish_before_answer", true, false},
                                           EarlyCase{"all_cached", false, true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(EventsTest, BothCompletionEventsCollectOnce) {
    const auto job = submit(runs_of(1));
    wait_status(*job, "done");
    wait([&] { return engine_.count_calls("GET", "/view") >= 1; });
    // "execution_success" and "executing" without a node both came: one download.
    EXPECT_EQ(engine_.count_calls("GET", "/view"), 1u);
    // One "item" message as well, so the picture was also announced just once.
    EXPECT_EQ(count_events("item"), 1u);
}

// The prompt's history entry once the engine has one.
asio::awaitable<JsonObject> history_when_done(comfy::ComfyClient& c, std::string pid) {
    // Polls every 5 ms, with no limit of its own, so it is meant for prompts that do end. The id
    // is taken by value because the coroutine outlives the call expression that starts it.
    for (;;) {
        JsonObject entry = co_await c.history(pid);
        if (entry.contains("status")) co_return entry;
        co_await net::sleep_for(5ms);
    }
}

// --- recovery ----------------------------------------------------------------

TEST_F(EventsTest, EngineRestartFailsTheRunningRun) {
    // Holding execution keeps the prompt unfinished, so the restart is sure to catch it midway.
    engine_.hold_execution();
    const auto job = submit(runs_of(1));
    wait_status(*job, "running");
    // After the restart the engine has the prompt neither in its queue nor in its history, and the
    // manager takes that as a lost run.
    run(engine_.restart());
    wait_status(*job, "error");
    EXPECT_EQ(job->runs[0].error, "ComfyUI перезапустился во время генерации");
    EXPECT_TRUE(job->runs[0].finished);
    EXPECT_FALSE(manager_->_running);
}

// A restart loses the running run and the queued one alike: the job goes
// from running straight to its error, never through a state that is still
// queued but already carries an error.
TEST_F(EventsTest, EngineRestartShowsEachJobStateWhole) {
    engine_.hold_execution();
    const auto job = submit(runs_of(2));
    wait_status(*job, "running");
    // The job counts as running through its first run alone; the restart must also find the second
    // one waiting at the engine.
    wait([&] { return job->runs[1].status == "queued"; });
    run(engine_.restart());
    wait_status(*job, "error");
    for (const jobs::Run& r : job->runs) EXPECT_EQ(r.error, "ComfyUI перезапустился во время генерации");
    // Looks at every state published, not just the last: an unfinished status together with an
    // error would be a half-updated job.
    for (const JsonObject& e : job_events(job->id)) {
        const bool finished =
            e.at("status") == "error" || e.at("status") == "done" || e.at("status") == "cancelled";
        EXPECT_TRUE(finished || e.at("error").is_null()) << e;
    }
    // Failed runs count as completed too, so both are in the total.
    EXPECT_EQ(job_events(job->id).back().at("completed"), 2);
}

TEST_F(EventsTest, RunStillQueuedAfterAReconnectionStays) {
    engine_.hold_execution();
    run(client_->queue_prompt(graph(1)));  // keeps the engine busy
    const auto job = submit(runs_of(1));
    wait_status(*job, "queued");
    // Taken before the connection drops, so that the wait below sees a new read and not an earlier
    // one.
    const std::size_t reads = engine_.count_calls("GET", "/queue");
    run(engine_.drop_sockets());
    // The status is "queued" from the start, so checking it proves something only once recovery
    // has asked for both the history and the queue.
    wait([&] { return engine_.count_calls("GET", "/history/" + *job->runs[0].prompt_id) >= 1; });
    wait([&] { return engine_.count_calls("GET", "/queue") > reads; });
    EXPECT_EQ(job->runs[0].status, "queued");
    run(manager_->cancel(job->id));
}

TEST_F(EventsTest, RecoveryCollectsAPromptThatFailedMeanwhile) {
    engine_.script().failure = standin::ExecutionFailure{"8", "VAE exploded", "RuntimeError"};
    // Listeners run in the order they were added: once this one has seen the
    // failure, the manager has seen it too (and kept it aside for a prompt it
    // does not know), so only recovery settles the run.
    bool failed = false;
    const auto seen = client_->add_listener(
        [&](const std::optional<std::string>& event, const Json&) -> asio::awaitable<void> {
            failed |= event == "execution_error";
            co_return;
        });
    // Queued through the client and not the manager, so no job belongs to this prompt while it
    // fails.
    const std::string pid = run(client_->queue_prompt(graph(1)));
    run(history_when_done(*client_, pid));
    wait([&] { return failed; });
    // The listener refers to a local variable, and its work is done.
    client_->remove_listener(seen);
    const auto job = routed(1, "running");
    // Moves the route from the made-up id to the real prompt; the run and the route must name the
    // same id for recovery to find the history entry.
    manager_->_by_prompt.erase("j0p0");
    job->runs[0].prompt_id = pid;
    manager_->_by_prompt.insert(pid, Route{job, &job->runs[0]});
    run(manager_->_recover());
    EXPECT_EQ(job->runs[0].status, "error");
    // Read from the history, the error is the bare message; a live "execution_error" event would
    // have put the node's name before it.
    EXPECT_EQ(job->runs[0].error, "VAE exploded");
    EXPECT_EQ(job->runs[0].progress, 1.0);
    EXPECT_TRUE(job->runs[0].finished);
    EXPECT_TRUE(log_->has("Генерация «Портрет»: ошибка — VAE exploded"));
}

// A failed read says nothing about what the engine holds. Taking it for an empty queue would fail
// runs that are still alive, so they stay as they are until a read succeeds.
TEST_F(EventsTest, AnUnreadableQueueLeavesRunsAlone) {
    const auto job = routed(1, "running");
    engine_.set_answer("GET", "/queue", standin::CannedAnswer{500, "", "text/plain"});
    run(manager_->_recover());
    EXPECT_EQ(job->runs[0].status, "running");
    engine_.clear_answers();
    run(manager_->_recover());  // readable now: the engine knows nothing of it
    EXPECT_EQ(job->runs[0].status, "error");
    EXPECT_EQ(job->runs[0].error, "ComfyUI перезапустился во время генерации");
}

}  // namespace
}  // namespace velmora::jobs::test
