// Result collection from the engine's history: polling, choosing pictures,
// failures and the closing log line.
#include "jobs/fixture.hpp"

namespace velmora::jobs::test {
namespace {

class CollectTest : public JobsTest {
protected:
    // The outputs of a prompt the engine really ran (its files exist).
    JsonObject real_outputs(std::int64_t batch = 1) {
        // Seed 3 with the wanted batch. The prompt goes through the client and not the manager, so
        // no job exists for it, yet the files its outputs name can be downloaded later.
        const JsonObject entry = run(client_->run(graph(3, batch)));
        return entry.at("outputs").as_object();
    }
    // A job with one routed run under `pid`.
    std::shared_ptr<Job> routed(const std::string& pid) {
        auto job = std::make_shared<Job>(Job{.id = "j1", .workflow_id = "wf", .workflow_name = "Портрет",
                                             .titles = {}, .runs = {make_run(0, graph())}});
        job->runs[0].status = "running";
        job->runs[0].prompt_id = pid;
        manager_->jobs.insert(job->id, job);
        // The route keeps a plain pointer into job->runs, so a test must not add runs after this:
        // growing the vector could move the run away from under it.
        manager_->_by_prompt.insert(pid, Route{job, &job->runs[0]});
        return job;
    }
    void answer_history(const std::string& pid, const Json& entry) {
        JsonObject body;
        // The engine keys a history answer by prompt id, so the entry is wrapped under `pid`
        // before it is sent.
        body[pid] = entry;
        engine_.set_answer("GET", "/history/" + pid, standin::CannedAnswer{200, dumps(Json(body))});
    }
    void finalize(const std::shared_ptr<Job>& job) { run(manager_->_finalize(job, job->runs[0])); }
};

// A history that never mentions the prompt is read 25 times; then the outputs already stored on
// the run are used, and the run still ends "done".
TEST_F(CollectTest, FallsBackToTheExecutedOutputsAfter25Polls) {
    const JsonObject outputs = real_outputs();
    const auto job = routed("silent");
    job->runs[0].outputs = outputs;
    engine_.set_answer("GET", "/history/silent", standin::CannedAnswer{200, "{}"});
    finalize(job);
    EXPECT_EQ(engine_.count_calls("GET", "/history/silent"), 25u);
    EXPECT_EQ(job->runs[0].status, "done");
    EXPECT_EQ(job->runs[0].results.size(), 1u);
    // The polls themselves publish nothing; the one event comes from the whole collection.
    EXPECT_EQ(job_events("j1").size(), 1u);
}

TEST_F(CollectTest, PrefersSavedPicturesOverPreviews) {
    // Batch 2 with both saving and preview on makes two saved pictures and two previews of the
    // same images.
    const auto job = submit({make_run(0, graph(5, 2, true, true))});
    wait_status(*job, "done");
    EXPECT_EQ(job->runs[0].results.size(), 2u);  // the saved batch, not the previews
    // The count alone would also be 2 if the previews had been taken, so the download addresses
    // must show which kind was fetched.
    for (const auto& c : engine_.calls()) {
        if (c.target.starts_with("/view")) {
            EXPECT_NE(c.target.find("type=output"), std::string::npos);
        }
    }
}

TEST_F(CollectTest, TakesAllPreviewsWhenNothingIsSaved) {
    // With `save` false the graph loses node "9" and gains the preview node "10", so temporary
    // files are all there is to collect.
    const auto job = submit({make_run(0, graph(5, 1, false))});
    wait_status(*job, "done");
    ASSERT_EQ(job->runs[0].results.size(), 1u);
    EXPECT_EQ(engine_.count_calls("GET", "/view"), 1u);
    bool temp = false;
    for (const auto& c : engine_.calls()) temp |= c.target.starts_with("/view") && c.target.find("type=temp") != std::string::npos;
    EXPECT_TRUE(temp);
}

TEST_F(CollectTest, AFailurePartWayKeepsTheFirstItem) {
    JsonObject outputs = real_outputs();
    Json& images = outputs.begin()->value().as_object()["images"];
    // A copy, so renaming it leaves the first entry pointing at the real file. The outputs then
    // hold one picture that downloads, followed by one that cannot.
    Json missing = images.as_array()[0];
    missing.as_object()["filename"] = "missing.png";
    images.as_array().push_back(missing);
    const auto job = routed("partial");
    // A value that collection would not produce itself, so the check below can tell that progress
    // was left as it was.
    job->runs[0].progress = 0.3;
    answer_history("partial", parse(R"({"status": {"status_str": "success", "completed": true}})"));
    JsonObject entry;
    entry["outputs"] = outputs;
    entry["status"] = parse(R"({"status_str": "success", "completed": true})");
    answer_history("partial", entry);
    finalize(job);
    const jobs::Run& r = job->runs[0];
    EXPECT_EQ(r.status, "error");
    EXPECT_TRUE(r.error->starts_with("Could not collect results: ")) << *r.error;
    EXPECT_EQ(r.results.size(), 1u);
    EXPECT_EQ(library_->list().size(), 1u);
    EXPECT_EQ(r.progress, 0.3);
    EXPECT_FALSE(r.finished);
    // The mark that a collection is under way must go on the failing path too.
    EXPECT_TRUE(manager_->_finalizing.empty());
    EXPECT_EQ(job_events("j1").size(), 1u);
}

// `status` is JSON text spliced into the history entry; `error` is expected both on the run and at
// the end of the log line.
struct NoImageCase {
    std::string_view name;
    std::string status;
    std::string error;
};

class NoImage : public CollectTest, public ::testing::WithParamInterface<NoImageCase> {};

TEST_P(NoImage, EndsInError) {
    const auto job = routed("empty");
    answer_history("empty", parse(R"({"outputs": {}, "status": )" + GetParam().status + "}"));
    finalize(job);
    EXPECT_EQ(job->runs[0].status, "error");
    EXPECT_EQ(job->runs[0].error, GetParam().error);
    // Unlike a failed download, an ended execution without pictures fills the progress and sets
    // the finish time.
    EXPECT_EQ(job->runs[0].progress, 1.0);
    EXPECT_TRUE(job->runs[0].finished);
    EXPECT_TRUE(log_->has("Генерация «Портрет»: ошибка — " + GetParam().error));
}

// A success without pictures gets its own text. Of several execution errors the first one counts,
// and other message kinds before it are passed over. A failure with no messages gets a general
// text.
INSTANTIATE_TEST_SUITE_P(
    Jobs, NoImage,
    ::testing::Values(
        NoImageCase{"no_picture", R"({"status_str": "success", "completed": true})",
                    "The workflow finished without producing an image"},
        NoImageCase{"first_engine_message",
                    R"({"status_str": "error", "completed": false, "messages": [["execution_start", {}],
                        ["execution_error", {"exception_message": "first"}], ["execution_error", {"exception_message": "second"}]]})",
                    "first"},
        NoImageCase{"failed_without_message", R"({"status_str": "error", "completed": false, "messages": []})",
                    "Execution failed"}),
    [](const auto& i) { return std::string(i.param.name); });

struct SpeedCase {
    std::string_view name;
    std::int64_t steps;
    std::optional<double> t0, t1, started;
    std::string line;
};

class DoneLine : public CollectTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(DoneLine, ReportsDurationAndSpeed) {
    const JsonObject outputs = real_outputs();
    // The finish time is fixed at 1000, so a start at 990 gives exactly 10.0 s.
    Clock::set_for_test([] { return 1000.0; }, {});
    const auto job = routed("timed");
    jobs::Run& r = job->runs[0];
    r.steps = GetParam().steps;
    r.step_t0 = GetParam().t0;
    r.step_t1 = GetParam().t1;
    r.started = GetParam().started;
    JsonObject entry;
    entry["outputs"] = outputs;
    entry["status"] = parse(R"({"status_str": "success", "completed": true})");
    answer_history("timed", entry);
    finalize(job);
    EXPECT_EQ(r.status, "done");
    EXPECT_EQ(r.finished, 1000.0);
    EXPECT_TRUE(log_->has(GetParam().line)) << log_->lines().back();
}

// The first tick only starts the timing, so N steps span N - 1 intervals. "fast" is 19 / 4.75 s =
// 4.00 it/s. "slow" is 29 / 58 s = 0.5 it/s, which is below one and so is written as 2.00 s/it.
// One step has no interval and missing times give no span, so the speed is left out. Without a
// start the duration is 0.0.
INSTANTIATE_TEST_SUITE_P(
    Jobs, DoneLine,
    ::testing::Values(
        SpeedCase{"fast", 20, 100.0, 104.75, 990.0, "Генерация «Портрет»: готово за 10.0 с, 20 шагов, 4.00 it/s"},
        SpeedCase{"slow", 30, 100.0, 158.0, 990.0, "Генерация «Портрет»: готово за 10.0 с, 30 шагов, 2.00 s/it"},
        SpeedCase{"one_step", 1, 100.0, 101.0, 990.0, "Генерация «Портрет»: готово за 10.0 с"},
        SpeedCase{"no_step_times", 20, std::nullopt, std::nullopt, 990.0, "Генерация «Портрет»: готово за 10.0 с"},
        SpeedCase{"no_start", 0, std::nullopt, std::nullopt, std::nullopt, "Генерация «Портрет»: готово за 0.0 с"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(CollectTest, LeavesFinishedAndUnqueuedRunsAlone) {
    const auto job = routed("p");
    // Each status that ends a run makes _finalize return early: no history read, no event and no
    // change of status.
    for (const char* status : {"done", "error", "cancelled"}) {
        job->runs[0].status = status;
        finalize(job);
        EXPECT_EQ(job->runs[0].status, status);
    }
    job->runs[0].status = "running";
    job->runs[0].prompt_id = "";
    finalize(job);
    EXPECT_EQ(job->runs[0].status, "running");
    EXPECT_EQ(engine_.count_calls("GET", "/history/p"), 0u);
    EXPECT_TRUE(job_events("j1").empty());
}

}  // namespace
}  // namespace velmora::jobs::test
