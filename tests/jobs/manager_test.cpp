// A job from submit to "done", fast-mode ideas, listing, trimming and the
// ideas folder clean-up.
#include "jobs/fixture.hpp"

#include "image/image_decode.hpp"

#include <sys/stat.h>

#include <fstream>

namespace velmora::jobs::test {
namespace {

using JobManagerTest = JobsTest;

// Follows one run through the whole path: the published job events, the item event, the library
// entry, the log lines and the state left in the manager.
TEST_F(JobManagerTest, RunsAJobToDoneWithItsItemInTheLibrary) {
    // The monotonic clock stands still: only the first preview of the job
    // passes the throttle.
    Clock::set_for_test({}, [] { return 1000.0; });
    const auto job = submit(runs_of(1));
    wait_status(*job, "done");

    const auto published = job_events(job->id);
    // Pending, running and done make at least three events. The assertion also guards front() and
    // back() below against an empty list.
    ASSERT_GE(published.size(), 3u);
    EXPECT_EQ(published.front().at("status"), Json("pending"));
    EXPECT_EQ(published.front().at("total"), Json(1));
    // How many running events arrive is not fixed, so the node name is looked for in all of them
    // instead of at one position.
    bool saw_node = false;
    for (const auto& p : published) saw_node |= p.at("status") == "running" && p.at("node") == "Сэмплер";
    EXPECT_TRUE(saw_node);
    EXPECT_EQ(published.back().at("status"), Json("done"));
    EXPECT_EQ(published.back().at("progress"), Json(1.0));
    ASSERT_EQ(job->runs[0].results.size(), 1u);
    EXPECT_EQ(published.back().at("results"), Json(JsonArray{job->runs[0].results[0]}));

    // The item event comes before the final job event, and is in the library.
    std::size_t item_at = 0, last_job_at = 0;
    // Both loops' indexes keep the last match, so last_job_at ends on the event that reports the
    // job done.
    for (std::size_t i = 0; i < events_.size(); ++i) {
        if (events_[i].at("type") == "item") item_at = i;
        if (events_[i].at("type") == "job") last_job_at = i;
    }
    EXPECT_LT(item_at, last_job_at);
    const JsonObject& item = events_[item_at].at("item").as_object();
    EXPECT_EQ(item.at("id"), Json(job->runs[0].results[0]));
    EXPECT_EQ(item.at("job_id"), Json(job->id));
    EXPECT_EQ(item.at("workflow"), Json("Портрет"));
    EXPECT_EQ(item.at("width"), Json(64));
    EXPECT_EQ(library_->list().size(), 1u);
    // With the clock frozen no time passes after the first preview, so later ones stay inside the
    // throttle interval and are dropped.
    EXPECT_EQ(count_events("preview"), 1u);
    for (const Json& e : events_) {
        if (e.at("type") == "preview") {
            EXPECT_TRUE(std::string(e.at("image").as_string()).starts_with("data:image/png;base64,iVBORw0KGgo"));
        }
    }

    EXPECT_TRUE(log_->has("Генерация «Портрет»: в очереди 1 изображение"));
    EXPECT_TRUE(log_->has("Генерация «Портрет»: старт"));
    bool done_line = false;
    // Just the start of the line is compared, as the text after it tells how long the job took.
    for (const auto& l : log_->lines()) done_line |= l.starts_with("Генерация «Портрет»: готово за ");
    EXPECT_TRUE(done_line);
    // A finished job must leave nothing behind: no finalizing work pending and no run marked as
    // the running one.
    EXPECT_TRUE(manager_->_finalizing.empty());
    EXPECT_FALSE(manager_->_running);
}

TEST_F(JobManagerTest, SubmitLogNamesTheRunCount) {
    // Holding execution keeps the job unfinished, so the cancel at the end has something to stop.
    engine_.hold_execution();
    const auto job = submit(runs_of(3), false, "Пейзаж");
    // Russian changes the noun with the number: 3 takes "изображения", while the single run of the
    // test above takes "изображение".
    EXPECT_TRUE(log_->has("Генерация «Пейзаж»: в очереди 3 изображения"));
    EXPECT_EQ(run(manager_->cancel(job->id)), job);
}

// The `true` makes the job ephemeral. Its single run yields three pictures, which become files in
// the ideas folder with metadata kept in memory, and the library stays empty.
TEST_F(JobManagerTest, IdeasBecomeCleanFilesNotItems) {
    const auto job = submit({make_run(0, graph(11, 3), 11)}, true);
    wait_status(*job, "done");
    ASSERT_EQ(job->runs[0].results.size(), 3u);
    EXPECT_EQ(count_events("idea"), 3u);
    EXPECT_EQ(count_events("item"), 0u);
    EXPECT_TRUE(library_->list().empty());
    EXPECT_EQ(manager_->idea_meta.size(), 3u);
    for (const auto& id : job->runs[0].results) {
        EXPECT_EQ(id.size(), 12u);
        const JsonObject* meta = manager_->idea_meta.find(id);
        // find() gives a null pointer for an unknown id, so this must hold before the lines below
        // read through it.
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->at("job_id"), Json(job->id));
        EXPECT_EQ(meta->at("workflow"), Json("Портрет"));
        EXPECT_EQ(meta->at("prompt"), Json("a lighthouse"));
        // The seed and the prompt in the metadata are those of the run that made the picture.
        EXPECT_EQ(meta->at("seed"), Json(11));
        std::ifstream in(manager_->ideas_dir / (id + ".png"), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const image::Image img = image::Image::decode(bytes);
        EXPECT_EQ(img.width(), 64);
        EXPECT_FALSE(img.text("prompt"));  // none of the engine's chunks
        EXPECT_TRUE(img.text("velmora"));
        EXPECT_EQ(img.text("Software"), "Velmora Studio");
    }
    EXPECT_TRUE(job_events(job->id).back().at("ephemeral").as_bool());
}

TEST_F(JobManagerTest, IdeaMetadataKeepsTheNewestEntries) {
    // Fills the metadata to its limit first. The two new ideas then take it two over, so the two
    // oldest entries, old0 and old1, must go and old2 must stay.
    for (std::size_t i = 0; i < IDEA_META_LIMIT; ++i) manager_->idea_meta.insert("old" + std::to_string(i), {});
    const auto job = submit({make_run(0, graph(11, 2), 11)}, true);
    wait_status(*job, "done");
    EXPECT_EQ(manager_->idea_meta.size(), IDEA_META_LIMIT);
    EXPECT_FALSE(manager_->idea_meta.find("old0"));
    EXPECT_FALSE(manager_->idea_meta.find("old1"));
    EXPECT_TRUE(manager_->idea_meta.find("old2"));
    // The last picture added is the newest entry, so it must survive the cut made for it.
    EXPECT_TRUE(manager_->idea_meta.find(job->runs[0].results[1]));
}

TEST_F(JobManagerTest, ListsNewestFirst) {
    EXPECT_TRUE(manager_->list().empty());
    engine_.hold_execution();
    const auto a = submit(runs_of(1));
    const auto b = submit(runs_of(1), true);
    // Two jobs submitted back to back could get nearly equal times; fixed ones make the order
    // certain. The newer job is the ephemeral one, so this also shows that such jobs are listed.
    a->created = 10;
    b->created = 20;
    const JsonArray listed = manager_->list();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].at("id"), Json(b->id));
    EXPECT_EQ(listed[1].at("id"), Json(a->id));
    run(manager_->cancel(a->id));
    run(manager_->cancel(b->id));
}

// Kept jobs of one finished run each, created at 1, 2, 3...
void fill(JobManager& m, std::size_t n) {
    // Jobs go in oldest first, so insertion order and creation time agree and "job0" is the oldest
    // by both.
    for (std::size_t i = 0; i < n; ++i) {
        auto job = std::make_shared<Job>(Job{.id = "job" + std::to_string(i), .workflow_id = "w",
                                             .workflow_name = "W", .titles = {}, .runs = {make_run(0, nullptr)},
                                             .created = double(i + 1)});
        job->runs[0].status = "done";
        job->runs[0].prompt_id = "p" + std::to_string(i);
        m.jobs.insert(job->id, job);
        // The route points at the run inside the job's vector, so that vector must not grow or be
        // replaced while the route is kept.
        m._by_prompt.insert(*job->runs[0].prompt_id, Route{job, &job->runs[0]});
    }
}

// The status given to the oldest job and the number of jobs that must be left of 61.
struct TrimCase {
    std::string_view name;
    std::string oldest_status;
    std::size_t kept;
};

// JobsTest is already a gtest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class Trim : public JobsTest, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(Trim, DropsOnlyTheOldestWhenFinished) {
    // One job more than _trim() keeps. If job0 is finished it goes and 60 remain; if it is still
    // running all 61 stay.
    fill(*manager_, 61);
    manager_->jobs.find("job0")->get()->runs[0].status = GetParam().oldest_status;
    manager_->_trim();
    EXPECT_EQ(manager_->jobs.size(), GetParam().kept);
    EXPECT_TRUE(manager_->jobs.find("job1"));  // the next oldest is never taken in its place
    EXPECT_EQ(manager_->jobs.find("job0") != nullptr, GetParam().kept == 61);
    // The prompt route must go together with its job and stay with it, or a later engine event
    // would be matched against a job no longer kept.
    EXPECT_EQ(manager_->_by_prompt.find("p0") != nullptr, GetParam().kept == 61);
    // Trimming is silent: no job event is published for a dropped job.
    EXPECT_EQ(count_events("job"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Jobs, Trim,
                         ::testing::Values(TrimCase{"oldest_active", "running", 61},
                                           TrimCase{"oldest_finished", "error", 60}),
                         [](const auto& i) { return std::string(i.param.name); });

void touch(const std::filesystem::path& p, double mtime) {
    // The temporary stream closes at the end of this statement. The times are set after that,
    // since a later write would move the modification time again.
    std::ofstream(p) << "x";
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(mtime);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // A fatal assertion needs a function returning void, and on failure it leaves this helper but
    // not the calling test.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST_F(JobManagerTest, CleanIdeasRemovesFilesOlderThanADay) {
    const double now = 1'800'000'000.0;
    Clock::set_for_test([now] { return now; }, {});
    const auto dir = manager_->ideas_dir;
    std::filesystem::create_directories(dir / "sub");
    // The limit is strict: a file exactly 86400 seconds old stays, one second more and it is
    // removed.
    touch(dir / "kept.png", now - 86400);
    touch(dir / "old.png", now - 86401);
    // Old enough to go, but neither a file that is not a PNG nor one in a subfolder is touched.
    touch(dir / "old.txt", now - 90000);
    touch(dir / "sub" / "nested.png", now - 90000);
    manager_->_clean_ideas();
    EXPECT_TRUE(std::filesystem::exists(dir / "kept.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "old.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "old.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "sub" / "nested.png"));
}

TEST_F(JobManagerTest, CleanIdeasLeavesAMissingFolderMissing) {
    ASSERT_FALSE(std::filesystem::exists(manager_->ideas_dir));
    // A folder not made yet must neither throw nor be created by the clean-up.
    manager_->_clean_ideas();
    EXPECT_FALSE(std::filesystem::exists(manager_->ideas_dir));
}

}  // namespace
}  // namespace velmora::jobs::test
