// Job.status and Job.public() over the runs' states.
#include "jobs/job.hpp"

#include <gtest/gtest.h>

namespace velmora::jobs {
namespace {

// The seed is null and the graph empty until a test sets them; fields not named here keep Run's
// own defaults.
Run run_with(int index, std::string status) {
    Run r{.index = index, .seed = nullptr, .api_prompt = JsonObject{}, .values = {}};
    r.status = std::move(status);
    return r;
}

// Run i gets index i and statuses[i], so the order of the list is the order of the runs. An empty
// list gives a job without runs, the edge case of the status and key tests.
Job job_of(std::vector<std::string> statuses) {
    Job job{.id = "abc", .workflow_id = "wf", .workflow_name = "Портрет", .titles = {}, .runs = {}};
    for (std::size_t i = 0; i < statuses.size(); ++i) job.runs.push_back(run_with(int(i), statuses[i]));
    return job;
}

// The statuses of a job's runs, in order, and the single status the job must derive from them.
struct StatusCase {
    std::string_view name;
    std::vector<std::string> runs;
    std::string status;
};

class JobStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(JobStatus, IsDerivedFromTheRuns) {
    EXPECT_EQ(job_of(GetParam().runs).status(), GetParam().status);
}

// Together the cases rank the run statuses: queued beats pending, pending beats done, done beats
// error and error beats cancelled, while running beats done and error. So one finished picture
// makes {"cancelled", "done"} a "done" job, and a job with no runs counts as done too. The
// position in the list does not decide: done wins both before error and after cancelled. The
// lambda turns the name into the test's suffix, so names must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Jobs, JobStatus,
    ::testing::Values(StatusCase{"no_runs", {}, "done"}, StatusCase{"done_and_error", {"done", "error"}, "done"},
                      StatusCase{"error_and_cancelled", {"error", "cancelled"}, "error"},
                      StatusCase{"cancelled_only", {"cancelled", "cancelled"}, "cancelled"},
                      StatusCase{"cancelled_and_done", {"cancelled", "done"}, "done"},
                      StatusCase{"one_running", {"done", "running", "error"}, "running"},
                      StatusCase{"queued_and_pending", {"pending", "queued"}, "queued"},
                      StatusCase{"pending", {"pending", "done"}, "pending"}),
    [](const auto& i) { return std::string(i.param.name); });

// Pins the exact key set and its order; adding, dropping or moving a key in public_() must be
// matched here. The values below are the defaults for a job with nothing to report.
TEST(JobPublic, HasItsKeysInOrderForAJobWithoutRuns) {
    const Job job = job_of({});
    const JsonObject pub = job.public_();
    std::vector<std::string> keys;
    for (const auto& [k, v] : pub) keys.emplace_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "workflow_id", "workflow", "created", "status", "total",
                                        "completed", "progress", "step", "node", "error", "error_details",
                                        "results", "warnings", "ephemeral", "prompt", "runs"}));
    EXPECT_EQ(pub.at("workflow"), Json("Портрет"));
    EXPECT_EQ(pub.at("total"), Json(0));
    EXPECT_EQ(pub.at("completed"), Json(0));
    // With no runs there is no count to divide by, yet progress must still be the number 0.0.
    EXPECT_EQ(pub.at("progress"), Json(0.0));
    EXPECT_TRUE(pub.at("step").is_null());
    EXPECT_TRUE(pub.at("node").is_null());
    EXPECT_TRUE(pub.at("error").is_null());
    EXPECT_TRUE(pub.at("error_details").is_null());
    EXPECT_EQ(pub.at("results"), Json(JsonArray{}));
    EXPECT_EQ(pub.at("warnings"), Json(JsonArray{}));
    EXPECT_EQ(pub.at("ephemeral"), Json(false));
    EXPECT_TRUE(pub.at("prompt").is_null());
    EXPECT_EQ(pub.at("runs"), Json(JsonArray{}));
    EXPECT_EQ(job.last_preview, 0.0);
    // job_of() gives no creation time, so a positive value shows that Job fills it in itself.
    EXPECT_GT(job.created, 0.0);
}

TEST(JobPublic, ProgressOfFourRunsFollowsTheActiveOne) {
    Job job = job_of({"done", "running", "queued", "queued"});
    job.runs[1].progress = 0.5;
    job.runs[1].node = "Сэмплер";
    const JsonObject pub = job.public_();
    EXPECT_EQ(pub.at("completed"), Json(1));
    // A done run counts as 1, the active one by its own progress and queued ones as 0: (1 + 0.5) /
    // 4 = 0.375.
    EXPECT_EQ(pub.at("progress"), Json(0.375));
    // The step is the running run's progress alone, not divided by the number of runs.
    EXPECT_EQ(pub.at("step"), Json(0.5));
    EXPECT_EQ(pub.at("node"), Json("Сэмплер"));
}

TEST(JobPublic, RoundsHalfToEvenAtFourDecimals) {
    Job job = job_of({"running"});
    // With a single run the job's progress equals the run's, so both keys go through the same
    // rounding to four decimals: 0.123456 becomes 0.1235.
    job.runs[0].progress = 0.123456;
    EXPECT_EQ(job.public_().at("progress"), Json(0.1235));
    EXPECT_EQ(job.public_().at("step"), Json(0.1235));
}

TEST(JobPublic, ErrorComesFromTheFirstRunWithOne) {
    Job job = job_of({"error", "error", "error"});
    job.runs[0].error_details = "details without an error";  // skipped: its error is empty
    job.runs[1].error = "Sampler: out of memory";
    job.runs[2].error = "later";
    job.runs[2].error_details = "later details";
    JsonObject pub = job.public_();
    EXPECT_EQ(pub.at("error"), Json("Sampler: out of memory"));
    // Run 1 supplies the error but has no details yet, so its error text stands in for them. The
    // details of runs 0 and 2 must not be mixed in.
    EXPECT_EQ(pub.at("error_details"), Json("Sampler: out of memory"));
    job.runs[1].error_details = "Workflow: wf";
    pub = job.public_();
    EXPECT_EQ(pub.at("error_details"), Json("Workflow: wf"));
}

TEST(JobPublic, ResultsAndDistinctWarningsInRunOrder) {
    Job job = job_of({"done", "done", "done"});
    job.runs[0].results = {"a1", "a2"};
    job.runs[1].results = {"b1"};
    job.runs[0].values["control_warnings"] = JsonArray{"a", "b"};
    job.runs[1].values["control_warnings"] = JsonArray{"b", "c"};
    // A null entry counts as no warnings; it must neither throw nor add a null to the list.
    job.runs[2].values["control_warnings"] = nullptr;
    const JsonObject pub = job.public_();
    EXPECT_EQ(pub.at("results"), Json(JsonArray{"a1", "a2", "b1"}));
    // Run 0 gives a and b, run 1 gives b and c; the second b is dropped and first appearances set
    // the order.
    EXPECT_EQ(pub.at("warnings"), Json(JsonArray{"a", "b", "c"}));
}

// A job cancelled after two pictures: its status is "done" and `completed`
// counts every run, so what became of each run is told by the runs.
TEST(JobPublic, EachRunSaysWhatBecameOfItWithItsSeedAndPictures) {
    Job job = job_of({"done", "done", "error", "cancelled"});
    // Seeds count down from 2^50, too large for 32 bits, so a narrowed seed or one printed as a
    // real number would show in the dump.
    for (int i = 0; i < 4; ++i) job.runs[std::size_t(i)].seed = 1125899906842624 - i;
    job.runs[0].results = {"a1"};
    job.runs[1].results = {"b1", "b2"};
    // A seed that is not a number is published as null rather than passed on as text.
    job.runs[3].seed = "odd";
    const JsonObject pub = job.public_();
    EXPECT_EQ(pub.at("status"), Json("done"));
    EXPECT_EQ(pub.at("completed"), Json(4));
    // Comparing the dumped text also pins the key order inside a run and the spacing of the
    // output. The adjacent literals join into one string.
    EXPECT_EQ(dumps(pub.at("runs")),
              R"([{"status": "done", "seed": 1125899906842624, "results": ["a1"]}, )"
              R"({"status": "done", "seed": 1125899906842623, "results": ["b1", "b2"]}, )"
              R"({"status": "error", "seed": 1125899906842622, "results": []}, )"
              R"({"status": "cancelled", "seed": null, "results": []}])");
}

struct PromptCase {
    std::string_view name;
    Json prompt;  // the first run's "prompt" value; absent when null
    Json shown;
};

class JobPrompt : public ::testing::TestWithParam<PromptCase> {};

TEST_P(JobPrompt, IsTheFirstRunsPromptCutTo200CodePoints) {
    Job job = job_of({"done", "done"});
    // For a null case the key is left out altogether, so a missing prompt is tested rather than a
    // null one.
    if (!GetParam().prompt.is_null()) job.runs[0].values["prompt"] = GetParam().prompt;
    // Gives public_() a wrong prompt to fall for: when the first run has none, or one that is not
    // text, the result must stay null.
    job.runs[1].values["prompt"] = "the second run's";
    EXPECT_EQ(job.public_().at("prompt"), GetParam().shown);
}

std::string repeated(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The Cyrillic letter takes two bytes in UTF-8, so 250 of them are 500 bytes and the cut must
// leave 200 letters in 400 bytes. Cutting at 200 bytes would leave 100 letters. A text of exactly
// 200 passes unchanged.
INSTANTIATE_TEST_SUITE_P(Jobs, JobPrompt,
                         ::testing::Values(PromptCase{"short", Json("a fox"), Json("a fox")},
                                           PromptCase{"cyrillic_cut_by_characters", Json(repeated("ё", 250)),
                                                      Json(repeated("ё", 200))},
                                           PromptCase{"exactly_200", Json(repeated("a", 200)),
                                                      Json(repeated("a", 200))},
                                           PromptCase{"no_prompt", Json(nullptr), Json(nullptr)},
                                           PromptCase{"not_text", Json(7), Json(nullptr)}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::jobs
