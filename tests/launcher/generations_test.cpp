// The generation history: entries built from a job's public form and its
// runs, replaced in place, saved at their first and final publications, and
// failed runs recorded as "generation" errors.
#include "launcher/sanitize.hpp"
#include "launcher/telemetry.hpp"

#include "core/py.hpp"
#include "feed_fixture.hpp"

namespace velmora::launcher {
namespace {

using test::FeedTest;

// Keeps Cyrillic readable in the dumped text, so expected strings need no escapes.
const DumpOptions NO_ASCII = [] {
    DumpOptions o;
    o.ensure_ascii = false;
    return o;
}();

// A job's public form with every usual member present. Members of extra replace the defaults, so a
// test names only what it changes. The created time lies 999.5 seconds before the fixture's clock,
// which tells a given time from a filled-in one.
Json job(std::string id, std::string status, Json extra = JsonObject{}) {
    JsonObject j{{"id", id},
                 {"workflow", "Портрет"},
                 {"created", 1699999000.5},
                 {"status", status},
                 {"total", 2},
                 {"completed", 0},
                 {"progress", 0.0},
                 {"error", nullptr},
                 {"results", JsonArray{}}};
    for (const auto& m : extra.as_object()) j[m.key()] = m.value();
    return j;
}

// Turns a braced list of fields into a JSON object, so run({}) is an empty object and not null.
Json run(JsonObject fields) {
    return fields;
}

class History : public FeedTest {
protected:
    // Belongs to the derived class, so it is built after the folder and the clock are ready and
    // destroyed before they go.
    TelemetryHub feed_{dir_};
    // The newest entry stands at the front of the list.
    JsonObject first() { return feed_.list_generations().front().as_object(); }
    std::size_t saved() { return parse(read("launcher_generations.json")).as_array().size(); }
};

TEST_F(History, FirstPublicationMakesAnEntryAndWritesTheFile) {
    feed_.on_job_update(job("a1", "queued"), JsonArray{run({{"values", JsonObject{}}}), run({})});
    // The dumped text also pins the order of the members. Neither run has values or times, so
    // size, steps, duration and speed stay null.
    EXPECT_EQ(
        dumps(first(), NO_ASCII),
        R"({"id": "a1", "created": 1699999000.5, "finished": null, "model": "Портрет", "width": null, )"
        R"("height": null, "steps": null, "total": 2, "completed": 0, "status": "queued", "progress": 0.0, )"
        R"("duration": null, "speed": null, "thumb_id": null, "error": null})");
    EXPECT_EQ(saved(), 1u);
}

TEST_F(History, RunningUpdatesStayInMemoryUntilTheFinalStatus) {
    feed_.on_job_update(job("a1", "queued"), JsonArray{});
    feed_.on_job_update(job("b2", "queued"), JsonArray{});
    feed_.on_job_update(job("a1", "running", JsonObject{{"progress", 0.5}}), JsonArray{});
    const JsonArray gens = feed_.list_generations();
    EXPECT_EQ(gens[1].at("id"), "a1");  // replaced in place, not moved
    EXPECT_EQ(gens[1].at("status"), "running");
    // The running update is visible in memory only; the file still holds the first publication
    // until the job reaches a final status.
    EXPECT_EQ(parse(read("launcher_generations.json")).as_array()[1].at("status"), "queued");
    feed_.on_job_update(job("a1", "done", JsonObject{{"results", JsonArray{"img1", "img2"}}}), JsonArray{});
    const Json file = parse(read("launcher_generations.json"));
    EXPECT_EQ(file.as_array()[1].at("status"), "done");
    // The thumbnail is the first of the job's results.
    EXPECT_EQ(file.as_array()[1].at("thumb_id"), "img1");
}

TEST_F(History, AHundredAndFirstJobDropsTheOldest) {
    // Each new job goes to the front, so after the loop j99 is first and j0 last, with the list
    // exactly full.
    for (int i = 0; i < 100; ++i) feed_.on_job_update(job("j" + std::to_string(i), "queued"), JsonArray{});
    feed_.on_job_update(job("j0", "running"), JsonArray{});  // an update moves and drops nothing
    EXPECT_EQ(feed_.list_generations().back().at("id"), "j0");
    // j0 is dropped although it was updated last, because age goes by the first publication. That
    // leaves j1 as the oldest.
    feed_.on_job_update(job("new", "queued"), JsonArray{});
    const JsonArray gens = feed_.list_generations();
    ASSERT_EQ(gens.size(), 100u);
    EXPECT_EQ(gens.front().at("id"), "new");
    EXPECT_EQ(gens.back().at("id"), "j1");
    EXPECT_EQ(saved(), 100u);
}

struct SpeedCase {
    std::string_view name;
    JsonObject last_run;
    Json steps, speed, duration;
};
class RunSummary : public History, public ::testing::WithParamInterface<SpeedCase> {};
TEST_P(RunSummary, ComesFromTheLastFinishedRun) {
    // This run has not finished, so it cannot supply the times. Its 7 steps are the fallback for
    // rows whose last run gives no usable step count.
    const JsonObject first_run{{"values", JsonObject{{"steps", 7}}}, {"started", 1.0}, {"finished", nullptr}};
    feed_.on_job_update(job("a", "done"), JsonArray{first_run, GetParam().last_run});
    const JsonObject e = first();
    EXPECT_EQ(e.at("steps"), GetParam().steps);
    EXPECT_EQ(e.at("speed"), GetParam().speed);
    EXPECT_EQ(e.at("duration"), GetParam().duration);
}
// Speed counts the intervals between steps: 30 steps over 5.8 seconds are 29 / 5.8 = 5.00 steps a
// second. Below one step a second it turns into seconds per step: 38 / 19 = 2.00. One step has no
// interval and missing step times give none, so there the speed is null and the steps fall back to
// 7. Duration keeps one decimal, 12.349 giving 12.3, and a finish before the start gives 0.0.
INSTANTIATE_TEST_SUITE_P(
    Feed, RunSummary,
    ::testing::Values(
        SpeedCase{
            "fast",
            {{"steps", 30}, {"started", 100.0}, {"finished", 110.0}, {"step_t0", 101.0}, {"step_t1", 106.8}},
            30,
            "5.00 шаг/с",
            10.0},
        SpeedCase{
            "slow",
            {{"steps", 20}, {"started", 100.0}, {"finished", 140.0}, {"step_t0", 101.0}, {"step_t1", 139.0}},
            20,
            "2.00 с/шаг",
            40.0},
        SpeedCase{"exactly_one",
                  {{"steps", 2}, {"started", 1.0}, {"finished", 3.0}, {"step_t0", 1.0}, {"step_t1", 2.0}},
                  2,
                  "1.00 шаг/с",
                  2.0},
        SpeedCase{"one_step",
                  {{"steps", 1}, {"started", 1.0}, {"finished", 3.0}, {"step_t0", 1.0}, {"step_t1", 2.0}},
                  7,
                  nullptr,
                  2.0},
        SpeedCase{"no_step_times", {{"steps", 9}, {"started", 1.0}, {"finished", 13.349}}, 7, nullptr, 12.3},
        SpeedCase{"clock_went_back", {{"started", 10.04}, {"finished", 10.0}}, 7, nullptr, 0.0}),
    [](const auto& i) { return std::string(i.param.name); });

// Both runs started together, but the first in the list finished at 200 and the second at 150. The
// finish time decides, so taking the last element would give the wrong speed.
TEST_F(History, TheLaterFinishedRunCountsWhateverItsPlace) {
    const JsonObject later{
        {"steps", 30}, {"started", 100.0}, {"finished", 200.0}, {"step_t0", 101.0}, {"step_t1", 106.8}};
    const JsonObject earlier{
        {"steps", 20}, {"started", 100.0}, {"finished", 150.0}, {"step_t0", 101.0}, {"step_t1", 139.0}};
    feed_.on_job_update(job("a", "done"), JsonArray{later, earlier});
    EXPECT_EQ(first().at("finished"), 200.0);
    EXPECT_EQ(first().at("speed"), "5.00 шаг/с");
}

TEST_F(History, FirstRunValuesAreCutToWholeNumbersAndTextStepsKeepTheEarlierValue) {
    // The second argument supplies summary values directly, which leaves an earlier entry for the
    // next update to build on.
    feed_.upsert_job(job("a", "queued"), JsonObject{{"steps", 25}});
    const JsonObject r{{"values", JsonObject{{"w", 768}, {"h", 512.9}, {"steps", "30"}}}};
    feed_.on_job_update(job("a", "running"), JsonArray{r});
    EXPECT_EQ(first().at("width"), 768);
    // 512.9 is cut, not rounded, and so gives 512. The text "30" is not taken as a number, which
    // leaves the earlier 25 steps in place.
    EXPECT_EQ(first().at("height"), 512);
    EXPECT_EQ(first().at("steps"), 25);
}

TEST_F(History, AJobWithoutRunsKeepsEarlierValues) {
    feed_.upsert_job(job("a", "queued"), JsonObject{{"width", 640}, {"speed", "1.00 шаг/с"}});
    // With no runs there is nothing to compute a summary from, so the new entry carries over the
    // width and speed of the one it replaces.
    feed_.on_job_update(job("a", "running"), JsonArray{});
    EXPECT_EQ(first().at("width"), 640);
    EXPECT_EQ(first().at("speed"), "1.00 шаг/с");
}

TEST_F(History, ErrorIsNeverTakenFromTheEarlierEntry) {
    feed_.upsert_job(job("a", "error", JsonObject{{"error", "[ComfyUI] boom"}}));
    // The "[ComfyUI] " prefix is removed before the message is stored.
    EXPECT_EQ(first().at("error"), "boom");
    // This form has a null error. Unlike width or speed, it replaces the earlier text, so a stale
    // message cannot stay on the entry.
    feed_.upsert_job(job("a", "error"));
    EXPECT_TRUE(first().at("error").is_null());
}

TEST_F(History, DefaultsForAThinPublicForm) {
    // Only the id is given. The creation time then comes from the fixture's clock, and the other
    // members get fixed defaults.
    feed_.upsert_job(JsonObject{{"id", "t"}});
    const JsonObject e = first();
    EXPECT_EQ(e.at("created"), 1700000000.0);
    EXPECT_EQ(e.at("model"), "Генерация");
    EXPECT_EQ(e.at("total"), 1);
    EXPECT_EQ(e.at("completed"), 0);
    EXPECT_EQ(e.at("status"), "pending");
    EXPECT_EQ(e.at("progress"), 0.0);
}

TEST_F(History, AValueThatIsNoNumberChangesNothing) {
    feed_.upsert_job(job("a", "queued"));
    // The conversion fails before the entry is replaced, so the queued entry stays whole.
    // upsert_job lets the error out, while on_job_update keeps it from its caller.
    EXPECT_THROW(feed_.upsert_job(job("a", "done", JsonObject{{"total", "many"}})), ValueError);
    EXPECT_EQ(first().at("status"), "queued");
    feed_.on_job_update(job("a", "done", JsonObject{{"created", "soon"}}), JsonArray{});  // swallowed
    EXPECT_EQ(first().at("status"), "queued");
}

TEST_F(History, FailedRunsBecomeGenerationErrorsRepeatedOnlyAfterAnotherError) {
    const JsonObject oom{{"status", "error"}, {"error", "CUDA out of memory"}};
    feed_.on_job_update(job("", "error"), JsonArray{oom});  // no id: no entry, the error still counts
    EXPECT_TRUE(feed_.list_generations().empty());
    JsonArray errors = feed_.list_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at("source"), "generation");
    EXPECT_EQ(errors[0].at("title"), "Ошибка генерации «Портрет»");
    // An out-of-memory message gets a hint added to it. With no error_details on the run, the
    // details repeat the finished message, hint included.
    EXPECT_EQ(errors[0].at("message"), Json("CUDA out of memory" + std::string(OOM_HINT)));
    EXPECT_EQ(errors[0].at("details"), errors[0].at("message"));
    feed_.on_job_update(job("", "error"), JsonArray{oom});
    // The same error as the newest one is not added again.
    EXPECT_EQ(feed_.list_errors().size(), 1u);

    const JsonObject other{{"status", "error"}, {"error", "node failed"}, {"error_details", "trace"}};
    const Json two = JsonArray{oom, other};
    // Here oom equals the newest error and is skipped, then other is added, making two.
    feed_.on_job_update(job("b", "error"), two);  // its first error repeats the newest one
    // Now other is the newest, so oom is added again and other after it, making four. Only the
    // newest error is compared, not the whole list.
    feed_.on_job_update(job("b", "error"), two);  // each now follows the other: both added
    errors = feed_.list_errors();
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].at("details"), "trace");
}

TEST_F(History, AJobWithoutWorkflowNamesTheModel) {
    JsonObject pub{{"id", "c"}, {"status", "error"}};
    feed_.on_job_update(pub, JsonArray{JsonObject{{"status", "error"}, {"error", "x"}}});
    // The title has its own default name, which differs from the "Генерация" that a history entry
    // gets when the workflow is missing.
    EXPECT_EQ(feed_.list_errors()[0].at("title"), "Ошибка генерации «Модель»");
}

}  // namespace
}  // namespace velmora::launcher
