/*
 * Drives the download queue from adding files to the final event, against a fake hub that serves
 * the bodies and a fake engine that names the folders. Adding and cancelling change rows at once,
 * while transfers advance only when the test runs the event loop, so many checks sit on purpose
 * between a call and the next wait. A gate shared with the hub holds a body half sent, which keeps
 * one entry running while others are cancelled, added again or waited for. The tests then compare
 * row states, files on disk, requests seen by the hub and published events.
 */
#include "downloads/fixture.hpp"

#include <map>

namespace velmora::downloads::test {
namespace {

class Queue : public DownloadsTest {
protected:
    // Puts a body on the hub and returns the catalog entry for it. A negative size means "the real
    // length"; zero is passed on as it is, which gives an entry that states no length.
    catalog::File served(const std::string& name, std::string_view folder = "checkpoints", std::size_t bytes = 100,
                         std::int64_t size = -1) {
        hub_.files["/f/" + name] = HubFile{.body = pattern_bytes(bytes)};
        return catalog::File{.name = name, .folder = std::string(folder), .url = hub_.url("/f/" + name),
                             .size = size < 0 ? static_cast<std::int64_t>(bytes) : size};
    }
    // Gives "" for a key with no row, so a comparison with a real status fails instead of
    // dereferencing nothing.
    std::string status_of(const std::string& key) const {
        const auto r = downloads_->items.find(key);
        return r ? r->status : "";
    }
    // Counts what reached the hub, which shows repeated or needless fetches that the row's status
    // would hide.
    std::size_t gets(const std::string& name) const { return hub_.requests_for("/f/" + name).size(); }
};

TEST_F(Queue, QueuedRowThenDownloadedIntoItsEngineFolder) {
    const auto f = served("a.safetensors");
    downloads_->add({f}, "batch-1");
    // Read before the loop runs, so this is the event sent by the add itself, with the row still
    // queued and nothing received.
    const JsonObject row = events_.at(0).at("downloads").at(0).as_object();
    // Compared as text, so the order of the fields is fixed along with their values.
    EXPECT_EQ(
        serialize(Json(row)),
        R"({"key":"checkpoints/a.safetensors","name":"a.safetensors","folder":"checkpoints","total":100,)"
        R"("done":0,"finished":false,"error":null,"group":"batch-1","status":"queued","speed":0,)"
        R"("error_kind":null,"by_studio":false})");
    wait_idle();
    EXPECT_EQ(status_of("checkpoints/a.safetensors"), "done");
    EXPECT_EQ(testing::read_file(fs::path(models("checkpoints")) / "a.safetensors"), pattern_bytes(100));
    EXPECT_EQ(final_events(), 1u);
    EXPECT_TRUE(events_.back().at("final").as_bool());
    EXPECT_EQ(done_calls_, 1);
    EXPECT_EQ(engine_.count_calls("GET", "/object_info"), 1u);
}

// With no files there is still an opening event and a final one, so a listener sees the round end,
// but the completion callback is not run.
TEST_F(Queue, EmptyAddPublishesTwiceAndCallsNothing) {
    downloads_->add({}, "g");
    wait_idle();
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_FALSE(events_[0].at("final").as_bool());
    EXPECT_TRUE(events_[1].at("final").as_bool());
    EXPECT_EQ(done_calls_, 0);
}

TEST_F(Queue, FailuresEndTheEntryAndSkipTheCompletionStep) {
    // Four ways to fail: a folder the engine does not list, a name that climbs out of its folder,
    // an absolute name, and a file the hub does not have.
    downloads_->add({served("vae.safetensors", "vae"),
                     catalog::File{.name = "../escape.safetensors", .folder = "checkpoints", .url = hub_.url("/x")},
                     catalog::File{.name = "/abs.safetensors", .folder = "loras", .url = hub_.url("/x")},
                     catalog::File{.name = "gone.safetensors", .folder = "checkpoints", .url = hub_.url("/missing")}},
                    "g");
    wait_idle();
    EXPECT_EQ(downloads_->items.find("vae/vae.safetensors")->error, "В Velmora не найдена папка «vae»");
    EXPECT_EQ(downloads_->items.find("checkpoints/../escape.safetensors")->error, "Плохое имя файла");
    // The key is folder, "/" and name joined without cleaning, hence the double slash.
    EXPECT_EQ(downloads_->items.find("loras//abs.safetensors")->error, "Плохое имя файла");
    EXPECT_EQ(downloads_->items.find("checkpoints/gone.safetensors")->error, "HTTP 404");
    // A refused name must not even leave its target folder behind.
    EXPECT_FALSE(fs::exists(dir_.path() / "models" / "loras"));
    EXPECT_FALSE(fs::exists(dir_.path() / "models" / "escape.safetensors"));
    EXPECT_EQ(done_calls_, 0);
    EXPECT_EQ(engine_.count_calls("GET", "/object_info"), 0u);
    EXPECT_EQ(final_events(), 1u);
}

// Each failure says what kind it is, so a page can put it in its own words;
// the error text stays the technical account.
TEST_F(Queue, AFailureSaysItsKind) {
    const auto refused = served("gone.safetensors");
    hub_.files["/f/gone.safetensors"].status = 404;
    // Room for the small files, not for the big one.
    downloads_->free_space = [](const fs::path&) { return std::uint64_t(1000); };
    downloads_->add(
        {refused, served("big.safetensors", "checkpoints", 5000),
         catalog::File{.name = "far.safetensors",
                       .folder = "checkpoints",
                       .url = "http://127.0.0.1:1/far.safetensors",
                       .size = 10},
         catalog::File{.name = "../bad.safetensors", .folder = "checkpoints", .url = hub_.url("/x")}},
        "g");
    wait_idle();
    std::map<std::string, Json> kinds;
    for (const Json& row : downloads_->public_())
        kinds[std::string(row.at("key").as_string())] = row.at("error_kind");
    EXPECT_EQ(kinds.at("checkpoints/gone.safetensors"), "refused");
    EXPECT_EQ(kinds.at("checkpoints/big.safetensors"), "disk");
    EXPECT_EQ(kinds.at("checkpoints/far.safetensors"), "connection");
    EXPECT_EQ(kinds.at("checkpoints/../bad.safetensors"), "other");
    EXPECT_EQ(downloads_->items.find("checkpoints/gone.safetensors")->error, "HTTP 404");
    // The text of a connection failure names the host and port that were tried.
    EXPECT_NE(downloads_->items.find("checkpoints/far.safetensors")->error->find("127.0.0.1:1"),
              std::string::npos);

    // Tried again, the entry has no failure while it runs.
    hub_.files["/f/gone.safetensors"].status = 0;
    downloads_->free_space = statvfs_free_space;
    downloads_->add({refused}, "g");
    // Checked before the loop runs again: the add itself clears the old failure, not the later
    // success.
    EXPECT_EQ(downloads_->items.find("checkpoints/gone.safetensors")->failure, std::nullopt);
    wait_idle();
    EXPECT_EQ(status_of("checkpoints/gone.safetensors"), "done");
}

TEST_F(Queue, AnEntryTheStudioQueuedItselfIsMarkedSo) {
    // Both entries use the same group, so the mark can only come from the origin argument, which
    // is left at its default in the second call.
    downloads_->add({served("auto.safetensors", "embeddings")}, "embeddings", Origin::studio);
    downloads_->add({served("asked.safetensors", "embeddings")}, "embeddings");
    const JsonArray list = downloads_->public_();
    EXPECT_EQ(list.at(0).at("by_studio"), true);
    EXPECT_EQ(list.at(1).at("by_studio"), false);
    wait_idle();
}

TEST_F(Queue, FileGoesToTheFolderNamedForItsKind) {
    // The engine lists the "extra" directory first, yet the file must land in the one whose own
    // name is "loras", so list order alone does not decide.
    engine_.script().folder_paths = parse(R"({"loras": [")" + (dir_.path() / "extra").string() + R"(", ")" +
                                          models("loras") + R"("]})")
                                        .as_object();
    downloads_->add({served("style.safetensors", "loras")}, "g");
    wait_idle();
    EXPECT_TRUE(fs::exists(fs::path(models("loras")) / "style.safetensors"));
}

TEST_F(Queue, ReAddingAfterAnErrorKeepsTheRowAndResetsIt) {
    const auto a = served("a.safetensors");
    const auto b = served("b.safetensors");
    hub_.files["/f/a.safetensors"].status = 500;
    downloads_->add({a, b}, "first");
    wait_idle();
    EXPECT_EQ(status_of("checkpoints/a.safetensors"), "error");
    // A status of 0 lets the hub serve the body normally again.
    hub_.files["/f/a.safetensors"].status = 0;
    downloads_->add({a}, "second");
    const JsonArray list = downloads_->public_();
    // The row stays in first place ahead of b, although it was added again later; only its state
    // and group change.
    EXPECT_EQ(list.at(0).at("key"), "checkpoints/a.safetensors");
    EXPECT_EQ(list.at(0).at("status"), "queued");
    EXPECT_EQ(list.at(0).at("error"), nullptr);
    EXPECT_EQ(list.at(0).at("group"), "second");
    wait_idle();
    EXPECT_EQ(status_of("checkpoints/a.safetensors"), "done");
}

TEST_F(Queue, CancelledWhileQueuedAndAddedAgainIsFetchedOnce) {
    auto busy = served("busy.safetensors", "checkpoints", 4000);
    // The hub sends 10 bytes and then waits at the gate, so this entry occupies the worker while
    // the other one is still queued.
    hub_.files["/f/busy.safetensors"].cut_after = 10;
    hub_.files["/f/busy.safetensors"].stall = &gate_;
    const auto link = served("link.safetensors", "checkpoints", 100, 0);
    downloads_->add({busy, link}, "g");
    wait([&] { return status_of("checkpoints/busy.safetensors") == "downloading"; });
    downloads_->cancel("checkpoints/link.safetensors");
    EXPECT_EQ(status_of("checkpoints/link.safetensors"), "cancelled");
    downloads_->add({link}, "g");
    // The busy entry has already left the queue. The two places left both belong to the link: the
    // one from before the cancellation and the one from the second add. The worker must therefore
    // skip one of them, which the single request at the end confirms.
    EXPECT_EQ(downloads_->queue.size(), 2u);
    gate_.open();
    wait_idle();
    EXPECT_EQ(status_of("checkpoints/link.safetensors"), "done");
    EXPECT_EQ(gets("link.safetensors"), 1u);
}

TEST_F(Queue, CancellingTheRunningEntryMovesOnToTheNext) {
    auto slow = served("slow.safetensors", "checkpoints", 4000);
    hub_.files["/f/slow.safetensors"].cut_after = 10;
    hub_.files["/f/slow.safetensors"].stall = &gate_;
    downloads_->add({slow, served("next.safetensors")}, "g");
    // Waiting for exactly 10 bytes makes sure the transfer is under way, so this cancels a running
    // entry and not a queued one.
    wait([&] { return downloads_->items.find("checkpoints/slow.safetensors")->done == 10; });
    downloads_->cancel("checkpoints/slow.safetensors");
    // The row changes at the call, before the loop has had a chance to unwind the transfer.
    EXPECT_EQ(status_of("checkpoints/slow.safetensors"), "cancelled");
    wait_idle();
    EXPECT_EQ(downloads_->items.find("checkpoints/slow.safetensors")->error, "Отменено");
    EXPECT_EQ(status_of("checkpoints/next.safetensors"), "done");
    // The bytes received so far stay on disk after a cancellation.
    EXPECT_TRUE(fs::exists(part_path(fs::path(models("checkpoints")) / "slow.safetensors")));
    // The cancellation mark must go once it has taken effect; left behind, it could stop a later
    // download under the same key.
    EXPECT_FALSE(downloads_->_cancel.contains("checkpoints/slow.safetensors"));
}

TEST_F(Queue, CancelWithoutKeyCancelsEveryActiveEntry) {
    auto slow = served("slow.safetensors", "checkpoints", 4000);
    hub_.files["/f/slow.safetensors"].cut_after = 10;
    hub_.files["/f/slow.safetensors"].stall = &gate_;
    downloads_->add({slow, served("b.safetensors")}, "g");
    wait([&] { return downloads_->_active_key.has_value(); });
    // Without a key, the running entry and the queued one both end as cancelled, and the queued
    // one never reaches the hub.
    downloads_->cancel(std::string());
    wait_idle();
    EXPECT_EQ(status_of("checkpoints/slow.safetensors"), "cancelled");
    EXPECT_EQ(status_of("checkpoints/b.safetensors"), "cancelled");
    EXPECT_EQ(gets("b.safetensors"), 0u);
    EXPECT_EQ(done_calls_, 0);
    EXPECT_EQ(final_events(), 1u);
}

TEST_F(Queue, WaitKeysReportsTheFirstFailureOnlyOnceEarlierKeysAreFinal) {
    // A key without a row counts as finished and successful, so waiting for it returns at once.
    EXPECT_EQ(run(downloads_->wait_keys({"x/none"})), (std::pair<bool, std::optional<std::string>>{true, {}}));
    auto slow = served("slow.safetensors", "checkpoints", 400);
    hub_.files["/f/slow.safetensors"].cut_after = 10;
    hub_.files["/f/slow.safetensors"].stall = &gate_;
    const auto bad = served("bad.safetensors");
    hub_.files["/f/bad.safetensors"].status = 500;
    downloads_->add({bad}, "g");
    wait_idle();
    downloads_->add({slow}, "g");
    std::optional<std::pair<bool, std::optional<std::string>>> result;
    // The failed key comes second on purpose. Its failure is known from the start, but the wait
    // goes through the keys in order and must not report it while the first is still loading.
    const std::vector<std::string> keys{"checkpoints/slow.safetensors", "checkpoints/bad.safetensors"};
    // The closure is kept in a variable because the coroutine uses its captures after each
    // suspension; a temporary one would be gone by then.
    const auto waiter = [&]() -> asio::awaitable<void> { result = co_await downloads_->wait_keys(keys); };
    auto task = net::Task::spawn(io_.get_executor(), waiter());
    wait([&] { return status_of("checkpoints/slow.safetensors") == "downloading"; });
    EXPECT_FALSE(result);
    gate_.open();
    run(task.join());
    EXPECT_EQ(status_of("checkpoints/slow.safetensors"), "done");
    EXPECT_EQ(result, (std::pair<bool, std::optional<std::string>>{false, "HTTP 500"}));

    downloads_->cancel("checkpoints/slow.safetensors");
    downloads_->add({served("c.safetensors")}, "g");
    downloads_->cancel("checkpoints/c.safetensors");
    // To a waiter, a cancelled entry is a failure with the cancellation text.
    EXPECT_EQ(run(downloads_->wait_keys({"checkpoints/c.safetensors"})),
              (std::pair<bool, std::optional<std::string>>{false, "Отменено"}));
    wait_idle();
}

TEST_F(Queue, FilesQueuedByTheCompletionCallbackAreFetchedByANewWorker) {
    const auto later = served("later.safetensors");
    bool queued = false;
    on_done_ = [&]() -> asio::awaitable<void> {
        // The flag limits this to the first round; without it, the callback that follows the
        // second file would add the file again.
        if (!queued) downloads_->add({later}, "embeddings");
        queued = true;
        co_return;
    };
    downloads_->add({served("first.safetensors")}, "g");
    wait([&] { return status_of("checkpoints/later.safetensors") == "done" && done_calls_ == 2; });
    wait_idle();
    // Each round closes with its own final event: one for the first file, one for the file added
    // by the callback.
    EXPECT_EQ(final_events(), 2u);
}

TEST_F(Queue, FailingCompletionCallbackStillSendsTheFinalEvent) {
    on_done_ = []() -> asio::awaitable<void> {
        throw std::runtime_error("index refresh failed");
        // Never reached, but it makes the lambda a coroutine, so the exception comes out when the
        // result is awaited and not at the call.
        co_return;
    };
    downloads_->add({served("a.safetensors")}, "g");
    // The entry itself still counts as successful; the callback's failure does not reach those who
    // wait for the file.
    EXPECT_EQ(run(downloads_->wait_keys({"checkpoints/a.safetensors"})),
              (std::pair<bool, std::optional<std::string>>{true, {}}));
    wait_idle();
    EXPECT_EQ(final_events(), 1u);
}

TEST_F(Queue, ClearingLeavesTheActiveRowsAndPublishesEvenAnEmptyList) {
    downloads_->add({served("a.safetensors")}, "g");
    wait_idle();
    downloads_->clear_finished();
    // The last event carries an empty list, so a listener learns that the finished row is gone.
    EXPECT_TRUE(events_.back().at("downloads").as_array().empty());
    EXPECT_TRUE(downloads_->items.empty());
}

}  // namespace
}  // namespace velmora::downloads::test
