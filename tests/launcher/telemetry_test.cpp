// The activity feed: the wording rule, events, errors with their repeat rule
// and file, the start-up load, and the error-log sink on the "velmora" logger.
#include "launcher/telemetry.hpp"
#include "launcher/sanitize.hpp"

#include "core/py.hpp"
#include "feed_fixture.hpp"

namespace velmora::launcher {
namespace {

using test::FeedTest;

const DumpOptions NO_ASCII = [] {
    DumpOptions o;
    o.ensure_ascii = false;
    return o;
}();

const std::string HINT(OOM_HINT);

struct SanitizeCase {
    std::string_view name;
    std::string in;
    std::string out;
};
// Each case is an input and its exact cleaned form. The case name becomes part of the test's name,
// so it may hold only letters, digits and underscores.
class Sanitize : public ::testing::TestWithParam<SanitizeCase> {};
TEST_P(Sanitize, Cleans) {
    const std::string once = sanitize_engine_text(GetParam().in);
    EXPECT_EQ(once, GetParam().out);
    // Cleaning twice must equal cleaning once; otherwise text that passes through two layers
    // would, for example, collect the out-of-memory hint twice.
    EXPECT_EQ(sanitize_engine_text(once), once);
}
// The cases pin the word boundary for the engine's name: a hyphen ends the word, so "ComfyUI-GGUF"
// is changed, while an underscore continues it, so identifiers such as "comfy_extra_args" stay
// whole. A leading bracket tag is dropped together with the spaces after it, and an invalid byte
// becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Feed, Sanitize,
    ::testing::Values(SanitizeCase{"bracket_tag", "[ComfyUI]  Ошибка установки/настройки: x",
                                   "Ошибка установки/настройки: x"},
                      SanitizeCase{"name_in_text", "Загрузка ComfyUI…", "Загрузка Ядро генерации…"},
                      SanitizeCase{"name_first", "ComfyUI установлен", "Ядро генерации установлен"},
                      SanitizeCase{"hyphen_ends_word", "ComfyUI-GGUF", "Ядро генерации-GGUF"},
                      SanitizeCase{"underscore_joins", "comfy_extra_args and comfyui_controlnet_aux",
                                   "comfy_extra_args and comfyui_controlnet_aux"},
                      SanitizeCase{"short_name_any_case", "restart COMFY now", "restart Ядро генерации now"},
                      SanitizeCase{"oom_hint", "CUDA out of memory.", "CUDA out of memory." + HINT},
                      SanitizeCase{"oom_already_explained", "out of memory: Недостаточно видеопамяти",
                                   "out of memory: Недостаточно видеопамяти"},
                      SanitizeCase{"blank", "   ", ""}, SanitizeCase{"only_tag", "[Comfy] ", ""},
                      SanitizeCase{"invalid_utf8", "bad \xff byte", "bad \xEF\xBF\xBD byte"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(FeedTest, EventsAreNewestFirstCappedAndNeverWritten) {
    TelemetryHub feed(dir_);
    const JsonObject first = feed.record_event("startup", "[ComfyUI] ready");
    EXPECT_EQ(first.at("id").as_string().size(), 10u);
    EXPECT_EQ(first.at("ts").as_double(), 1700000000.0);
    EXPECT_EQ(first.at("kind"), "startup");
    EXPECT_EQ(first.at("message"), "ready");
    EXPECT_EQ(feed.record_event("models", "").at("message"), "");
    // With the two events above this makes 201, one over the cap of 200. "ready" falls out, which
    // leaves the empty "models" message as the oldest and e198 as the newest.
    for (int i = 0; i < 199; ++i) feed.record_event("system", "e" + std::to_string(i));
    const JsonArray events = feed.list_events();
    ASSERT_EQ(events.size(), 200u);
    EXPECT_EQ(events.front().at("message"), "e198");
    EXPECT_EQ(events.back().at("message"), "");  // the very first one dropped out
    EXPECT_FALSE(exists("launcher_events.json"));
}

TEST_F(FeedTest, ErrorDefaultsAndFile) {
    TelemetryHub feed(dir_);
    // An unlisted source and empty texts show the fallbacks: the source turns into "system", title
    // and message into the general word for an error, and the device into the PC.
    const JsonObject e = feed.record_error("other", "", "", "");
    // Compared as text, so the order of the keys counts as well as their values. Just the id is
    // taken from the result, as it differs from entry to entry.
    EXPECT_EQ(dumps(e, NO_ASCII), R"({"id": ")" + std::string(e.at("id").as_string()) +
                                      R"(", "ts": 1700000000.0, "source": "system", "title": "Ошибка", )"
                                      R"("message": "Ошибка", "details": "", "device": "ПК"})");
    EXPECT_EQ(read("launcher_errors.json"), "[" + dumps(e, NO_ASCII) + "]");
}

// A repeat means the same source and message as the newest entry, less than ten seconds later;
// title, details and device play no part in the comparison.
TEST_F(FeedTest, OnlyTheNewestErrorIsComparedWithinTenSeconds) {
    TelemetryHub feed(dir_);
    const JsonObject a = feed.record_error("ui", "T1", "A", "d1", "iPad");
    advance(9.9);
    const JsonObject again = feed.record_error("ui", "T2", "A", "d2", "ПК");
    EXPECT_EQ(again, a);  // the first entry as it was, not refreshed
    EXPECT_EQ(feed.list_errors().size(), 1u);
    EXPECT_NE(feed.record_error("system", "T", "A").at("id"), a.at("id"));  // another source
    // This entry becomes the newest, so the next "A" from the same source is stored again although
    // the first one is just 9.9 seconds old.
    feed.record_error("ui", "T", "B");
    feed.record_error("ui", "T", "A");  // not the newest any more
    // The first A, the system one, B and the second A; the repeat with title T2 added nothing.
    EXPECT_EQ(feed.list_errors().size(), 4u);
    // Exactly ten seconds is already outside the window, so the same error gets a new entry.
    advance(10.0);
    feed.record_error("ui", "T", "A");
    EXPECT_EQ(feed.list_errors().size(), 5u);
}

TEST_F(FeedTest, TheHundredFiftyFirstErrorDropsTheOldest) {
    TelemetryHub feed(dir_);
    // Messages m0 to m150 are one more than the 150 kept, so m0 goes and m1 becomes the last of
    // the list.
    for (int i = 0; i < 151; ++i) feed.record_error("system", "T", "m" + std::to_string(i));
    const JsonArray errors = feed.list_errors();
    ASSERT_EQ(errors.size(), 150u);
    EXPECT_EQ(errors.back().at("message"), "m1");
    // The file carries the same cap and the same newest-first order as the list in memory.
    const Json file = parse(read("launcher_errors.json"));
    EXPECT_EQ(file.as_array().size(), 150u);
    EXPECT_EQ(file.as_array().front().at("message"), "m150");
    feed.clear_errors();
    EXPECT_TRUE(feed.list_errors().empty());
    // Clearing rewrites the file as an empty array; it does not delete it.
    EXPECT_EQ(read("launcher_errors.json"), "[]");
}

TEST_F(FeedTest, StartRemovesTheErrorFileAndLoadsTheFirstHundredGenerations) {
    // Errors of an earlier run must not reappear: building the hub deletes this file and starts
    // with an empty list.
    write("launcher_errors.json", "[{\"id\": \"x\"}]");
    JsonArray many;
    for (int i = 0; i < 250; ++i) many.push_back(JsonObject{{"id", std::to_string(i)}});
    many.insert(many.begin() + 5, Json(42));  // not an entry: left out
    write("launcher_generations.json", dumps(many));
    TelemetryHub feed(dir_);
    EXPECT_FALSE(exists("launcher_errors.json"));
    EXPECT_TRUE(feed.list_errors().empty());
    const JsonArray gens = feed.list_generations();
    // The cut to 100 comes before the filter: the first 100 elements are ids 0 to 4, the number 42
    // and ids 5 to 98, and dropping the number leaves 99. Filtering first would give 100, ending
    // at id 99.
    ASSERT_EQ(gens.size(), 99u);
    EXPECT_EQ(gens.front().at("id"), "0");
    EXPECT_EQ(gens.back().at("id"), "98");
}

// History files that cannot be used: valid JSON that is not an array, broken JSON and an empty
// file. Building the hub must not throw on them.
struct BadHistoryCase {
    std::string_view name;
    std::string text;
};
class BadHistory : public FeedTest, public ::testing::WithParamInterface<BadHistoryCase> {};
TEST_P(BadHistory, StartsEmpty) {
    write("launcher_generations.json", GetParam().text);
    TelemetryHub feed(dir_);
    EXPECT_TRUE(feed.list_generations().empty());
}
INSTANTIATE_TEST_SUITE_P(Feed, BadHistory,
                         ::testing::Values(BadHistoryCase{"object", R"({"id": "a"})"},
                                           BadHistoryCase{"not_json", "[{"}, BadHistoryCase{"empty", ""}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(FeedTest, AFailedWriteKeepsTheChangeInMemory) {
    TelemetryHub feed(dir_ / "blocked");
    // A plain file now has the name of the hub's data folder, so nothing can be written below it.
    // The record call must still return the entry and keep it in the list.
    write("blocked", "a file where the data folder should be");
    EXPECT_EQ(feed.record_error("system", "T", "m").at("message"), "m");
    EXPECT_EQ(feed.list_errors().size(), 1u);
}

// Connects a hub to the "velmora" logger through the handler. Both the handler's registration and
// the stderr switch outlive a single test, so TearDown has to undo them.
class ErrorLogSink : public FeedTest {
protected:
    void SetUp() override {
        set_stderr_logging(false);
        feed_ = std::make_shared<TelemetryHub>(dir_);
        sink_ = std::make_shared<VelmoraErrorLogHandler>(feed_);
        add_log_handler("velmora", sink_);
    }
    void TearDown() override {
        // Left registered, the handler would go on feeding this test's hub from later tests' log
        // calls.
        remove_log_handler(sink_);
        set_stderr_logging(true);
    }
    std::shared_ptr<TelemetryHub> feed_;
    std::shared_ptr<VelmoraErrorLogHandler> sink_;
};

// Five records go in and one comes out: errors from "velmora.jobs" and from loggers below it are
// skipped, a warning is too low, and "other" lies outside the "velmora" tree.
TEST_F(ErrorLogSink, ErrorsUnderVelmoraBecomeSystemErrors) {
    get_logger("velmora.comfy.client").error("engine said out of memory");
    get_logger("velmora.jobs").error("a failed job");
    get_logger("velmora.jobs.runner").critical("below jobs");
    get_logger("velmora.config").warning("only a warning");
    get_logger("other").error("not ours");
    const JsonArray errors = feed_->list_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at("source"), "system");
    // The logger's name in the title goes through the same cleaning as the message, so its "comfy"
    // part is replaced too.
    EXPECT_EQ(errors[0].at("title"), "Системная ошибка (velmora.Ядро генерации.client)");
    EXPECT_EQ(errors[0].at("message"), Json("engine said out of memory" + HINT));
    EXPECT_EQ(errors[0].at("details"), "");
    EXPECT_EQ(errors[0].at("device"), "ПК");
}

}  // namespace
}  // namespace velmora::launcher
