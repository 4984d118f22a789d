// Queueing failures and cancelling, with the engine calls read back from the
// stand-in.
#include "jobs/fixture.hpp"

namespace velmora::jobs::test {
namespace {

using QueueTest = JobsTest;

// Drops the job that cancel() returns, giving the plain void coroutine the test spawns as a task.
// The id is taken by value so that it lives in the coroutine's frame; the manager is a reference
// and must outlive the task.
asio::awaitable<void> cancel_job(JobManager& m, std::string id) {
    co_await m.cancel(std::move(id));
}

// Run 1 of three is refused by the engine: run 0 keeps its place in the queue, run 1 gets the
// error and run 2 is cancelled without being sent.
TEST_F(QueueTest, RejectedSecondRunCancelsTheRest) {
    engine_.hold_execution();
    run(client_->queue_prompt(graph(1)));  // the engine works on this one meanwhile
    // Held only after the call above has its answer; the other way round that call would wait for
    // a release that comes later.
    engine_.hold_prompt_answers();
    const auto job = submit(runs_of(3));
    // The test's own prompt is the first call and run 0's the second. Run 0's answer is still
    // held, so the refusal can be set in time for run 1.
    wait([&] { return engine_.count_calls("POST", "/prompt") == 2; });
    standin::CannedAnswer refusal;
    refusal.status = 400;
    refusal.body = R"({"error": {"type": "prompt_outputs_failed_validation", "message": "Prompt outputs failed validation"},
        "node_errors": {"3": {"errors": [{"message": "Value too big", "details": "steps: 20000 > 10000"}],
                              "class_type": "KSampler"}}})";
    engine_.set_answer("POST", "/prompt", refusal);
    engine_.release_prompt_answers();
    wait([&] { return job->runs[1].status == "error"; });
    wait([&] { return job_events(job->id).size() == 2; });

    EXPECT_EQ(job->runs[0].status, "queued");
    // Built from the node's title, the engine's message and, in brackets, its details.
    EXPECT_EQ(job->runs[1].error, "Сэмплер: Value too big (steps: 20000 > 10000)");
    // A refused prompt gets no id from the engine, so there is nothing to route events by or to
    // cancel.
    EXPECT_FALSE(job->runs[1].prompt_id);
    EXPECT_FALSE(job->runs[1].error_details);
    EXPECT_EQ(job->runs[2].status, "cancelled");
    EXPECT_EQ(engine_.count_calls("POST", "/prompt"), 3u);  // the third run was never sent
    const auto published = job_events(job->id);
    EXPECT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1].at("error"), Json(*job->runs[1].error));
    // Runs are numbered from one in the log, so index 1 of three is 2/3.
    EXPECT_TRUE(log_->has("Генерация «Портрет» (2/3): ошибка — " + *job->runs[1].error));
    engine_.clear_answers();
    run(manager_->cancel(job->id));
}

TEST_F(QueueTest, UnreachableEngineFailsTheFirstRun) {
    net::HttpClient http(io_.get_executor());
    comfy::ComfyClient offline(http, io_.get_executor(), "http://127.0.0.1:1");
    // Declared before the manager because the callback refers to it; locals are destroyed in
    // reverse order, so the list outlives the manager.
    std::vector<Json> events;
    JobManager m(offline, [&](Json e) { events.push_back(std::move(e)); }, *library_);
    offline.start();
    // submit() still returns a job when the engine cannot be reached; the failure shows up
    // afterwards in the runs.
    const auto job = run(m.submit("wf", "Офлайн", {}, runs_of(3)));
    wait([&] { return job->runs[0].status == "error"; });
    EXPECT_TRUE(job->runs[0].error->starts_with("Движок генерации недоступен: ")) << *job->runs[0].error;
    EXPECT_EQ(job->runs[1].status, "cancelled");
    EXPECT_EQ(job->runs[2].status, "cancelled");
    // One error among cancelled runs makes the whole job an error.
    EXPECT_EQ(job->status(), "error");
    bool logged = false;
    for (const auto& l : log_->lines()) logged |= l.starts_with("Генерация «Офлайн»: ComfyUI недоступен — ");
    EXPECT_TRUE(logged);
    run(offline.stop());
}

// Cancels while run 0's queue request is unanswered, when the engine may already hold a prompt
// whose id the manager does not know yet.
TEST_F(QueueTest, CancelDuringTheQueueRequestTakesThePromptBack) {
    engine_.hold_execution();
    engine_.hold_prompt_answers();
    const auto job = submit(runs_of(2));
    wait([&] { return engine_.count_calls("POST", "/prompt") == 1; });
    const auto cancelled = run(manager_->cancel(job->id));
    EXPECT_EQ(cancelled, job);
    EXPECT_EQ(job->runs[0].status, "cancelled");
    EXPECT_EQ(job->runs[1].status, "cancelled");
    // Without an id there is nothing to delete, so the cancel itself sends no request; the
    // withdrawal waits for the answer.
    EXPECT_EQ(engine_.count_calls("POST", "/queue"), 0u);
    engine_.release_prompt_answers();
    // Waiting for the interrupt is enough for both checks below, which expect the delete to have
    // been sent by then as well.
    wait([&] { return engine_.count_calls("POST", "/interrupt") == 1; });

    ASSERT_TRUE(job->runs[0].prompt_id);
    const Json pid(*job->runs[0].prompt_id);
    EXPECT_EQ(bodies("POST", "/queue"), (std::vector<Json>{parse(R"({"delete": [)" + dumps(pid) + "]}")}));
    // Both requests name the same prompt, because by the time its id is known it may be either
    // waiting or already running.
    EXPECT_EQ(bodies("POST", "/interrupt"), (std::vector<Json>{parse(R"({"prompt_id": )" + dumps(pid) + "}")}));
    EXPECT_FALSE(manager_->_by_prompt.find(*job->runs[0].prompt_id));
    EXPECT_FALSE(job->runs[0].finished);
    EXPECT_EQ(engine_.count_calls("POST", "/prompt"), 1u);  // the second run was skipped
}

// With both ids known, each run gets just the request that fits its state: the queued one is
// deleted and the running one interrupted.
TEST_F(QueueTest, CancelDeletesQueuedAndInterruptsRunning) {
    engine_.hold_execution();
    const auto job = submit(runs_of(2));
    wait([&] { return job->runs[0].status == "running" && job->runs[1].status == "queued"; });
    run(manager_->cancel(job->id));
    EXPECT_EQ(job->status(), "cancelled");
    // Only the run that had started gets a finish; the one taken from the queue has none.
    EXPECT_TRUE(job->runs[0].finished);
    EXPECT_FALSE(job->runs[1].finished);
    EXPECT_EQ(bodies("POST", "/queue"),
              (std::vector<Json>{parse(R"({"delete": [)" + dumps(Json(*job->runs[1].prompt_id)) + "]}")}));
    EXPECT_EQ(bodies("POST", "/interrupt"),
              (std::vector<Json>{parse(R"({"prompt_id": )" + dumps(Json(*job->runs[0].prompt_id)) + "}")}));
    EXPECT_EQ(job_events(job->id).back().at("status"), Json("cancelled"));
    // The engine's own end of the interrupted prompt changes nothing more.
    engine_.release_execution();
    wait([&] { return !manager_->_running; });
    EXPECT_EQ(job->status(), "cancelled");
}

TEST_F(QueueTest, CancelOfAFinishedJobSendsNothing) {
    const auto job = submit(runs_of(1));
    wait_status(*job, "done");
    // A full copy, so the comparison after the cancel covers the job's compared fields and not
    // just its status.
    const Job before = *job;
    const std::size_t calls = engine_.calls().size();
    const std::size_t published = job_events(job->id).size();
    EXPECT_EQ(run(manager_->cancel(job->id)), job);
    EXPECT_EQ(*job, before);
    EXPECT_EQ(engine_.calls().size(), calls);
    // The job is published once more even though nothing in it changed.
    EXPECT_EQ(job_events(job->id).size(), published + 1);
}

TEST_F(QueueTest, CancelOfAnUnknownJob) {
    // An unknown id gives a null job rather than an exception, and no event goes out.
    EXPECT_EQ(run(manager_->cancel("0123456789")), nullptr);
    EXPECT_EQ(count_events("job"), 0u);
}

TEST_F(QueueTest, RunQueuedWhileTheDeleteIsUnderWayIsTakenBackToo) {
    engine_.hold_execution();
    run(client_->queue_prompt(graph(1)));  // keeps the engine busy
    engine_.hold_prompt_answers();
    const auto job = submit(runs_of(2));
    // Again the second call is run 0's, after the prompt that keeps the engine busy.
    wait([&] { return engine_.count_calls("POST", "/prompt") == 2; });
    // The second run's queue answer comes while the cancel's delete request
    // is still under way.
    engine_.script().answer_delays["POST /prompt"] = 200ms;
    // The gap is what builds the race: run 1's answer comes after about 200 ms, well inside the 3
    // s the delete request takes. Shortening this delay could let the delete finish first.
    engine_.script().answer_delays["POST /queue"] = 3s;
    engine_.release_prompt_answers();
    wait([&] { return job->runs[0].status == "queued"; });
    auto cancelling = net::Task::spawn(io_.get_executor(), cancel_job(*manager_, job->id));
    run(cancelling.join());

    EXPECT_EQ(job->status(), "cancelled");
    ASSERT_TRUE(job->runs[1].prompt_id);
    const std::string late = *job->runs[1].prompt_id;
    EXPECT_TRUE(manager_->_by_prompt.find(late));  // it was queued when the delete returned
    // The first delete names just run 0, the one prompt known when the cancel began. Run 1's id
    // arrives during that request and needs a second delete.
    const auto deletes = bodies("POST", "/queue");
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(deletes[0], parse(R"({"delete": [)" + dumps(Json(*job->runs[0].prompt_id)) + "]}"));
    EXPECT_EQ(deletes[1], parse(R"({"delete": [)" + dumps(Json(late)) + "]}"));
    // Run 1 may have started since it was queued, so it is interrupted as well; run 0 was known to
    // be waiting and is not.
    EXPECT_EQ(bodies("POST", "/interrupt"),
              (std::vector<Json>{parse(R"({"prompt_id": )" + dumps(Json(late)) + "}")}));
    engine_.script().answer_delays.clear();
    // Asks the engine itself, so the result does not rest on the manager's own record.
    const auto active = run(client_->active_prompt_ids());
    EXPECT_FALSE(active.contains(late));
    EXPECT_FALSE(active.contains(*job->runs[0].prompt_id));
}

}  // namespace
}  // namespace velmora::jobs::test
