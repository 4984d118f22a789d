// The file transfer's behaviour over time: a body cut short, a cancellation
// between chunks, a stall, and the token across a redirect.
#include "downloads/fixture.hpp"

#include "net/http_client.hpp"

namespace velmora::downloads::test {
namespace {

// Calls the transfer coroutine directly, without the queue and its worker, so the tests see its
// exceptions and the part file at first hand.
class TransferFlow : public DownloadsTest {
protected:
    catalog::File file(const std::string& url, std::int64_t size) const {
        return catalog::File{.name = "model.safetensors", .folder = "checkpoints", .url = url, .size = size};
    }
    // Starts with no progress, as a new attempt would, so whatever it counts afterwards was set by
    // the transfer.
    std::shared_ptr<Download> record() const {
        return std::make_shared<Download>(
            Download{.key = "checkpoints/model.safetensors", .name = "model.safetensors", .folder = "checkpoints"});
    }
    fs::path dest() const { return fs::path(models("checkpoints")) / "model.safetensors"; }

    // The transfer's failure text ("" when it succeeds).
    std::string fetch(const catalog::File& f, const std::shared_ptr<Download>& dl) {
        fs::create_directories(dest().parent_path());
        try {
            run(downloads_->_download(f, dest(), dl, dl->key));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(TransferFlow, ShortBodyKeepsItsBytesAndResumesFromThem) {
    const std::string body = pattern_bytes(4000);
    hub_.files["/m"] = HubFile{.body = body, .cut_after = 1500};
    const auto f = file(hub_.url("/m"), 4000);
    EXPECT_NE(fetch(f, record()), "");
    EXPECT_EQ(testing::read_file(part_path(dest())), body.substr(0, 1500));

    // Removes the cut, so the hub can now send the body to its end.
    hub_.files["/m"].cut_after = std::string::npos;
    const auto dl = record();
    EXPECT_EQ(fetch(f, dl), "");
    // The length of the part file sets the start: 1500 bytes are on disk, so the request asks for
    // byte 1500 onwards.
    EXPECT_EQ(hub_.requests().back().header("Range"), "bytes=1500-");
    EXPECT_EQ(testing::read_file(dest()), body);
    // The count includes the bytes kept from the first attempt: 1500 + 2500 = 4000, even though
    // this record is new.
    EXPECT_EQ(dl->done, 4000);
}

TEST_F(TransferFlow, BodyWithoutLengthEndingEarlyIsTakenAsItCame) {
    // Neither the hub nor the catalog entry states a length, so there is nothing to measure the
    // 700 bytes against; the end of the body counts as success and the total stays 0.
    hub_.files["/m"] = HubFile{.body = pattern_bytes(700), .with_length = false};
    const auto dl = record();
    EXPECT_EQ(fetch(file(hub_.url("/m"), 0), dl), "");
    EXPECT_EQ(dl->total, 0);
    EXPECT_EQ(fs::file_size(dest()), 700u);
}

TEST_F(TransferFlow, CancellationTakesEffectAtTheNextChunk) {
    constexpr std::size_t MIB = 1048576;
    const std::string body = pattern_bytes(3 * MIB);
    // The hub stops after one and a half chunks of 1 MiB, in the middle of the second.
    hub_.files["/m"] = HubFile{.body = body, .cut_after = MIB + MIB / 2, .stall = &gate_};
    const auto dl = record();
    fs::create_directories(dest().parent_path());
    std::string error;
    const auto body_task = [&]() -> asio::awaitable<void> {
        try {
            co_await downloads_->_download(file(hub_.url("/m"), 3 * MIB), dest(), dl, dl->key);
        } catch (const DownloadCancelled& e) {
            error = e.what();
        }
    };
    auto transfer = net::Task::spawn(io_.get_executor(), body_task());
    // Progress includes the unfinished chunk, so this proves that the second one has begun before
    // the cancellation.
    wait([&] { return dl->done >= static_cast<std::int64_t>(MIB + MIB / 2); });
    downloads_->cancel(dl->key);
    gate_.open();
    run(transfer.join());
    EXPECT_EQ(error, "Отменено");
    // The chunk under way when the cancellation came is finished; the next is not begun.
    EXPECT_EQ(fs::file_size(part_path(dest())), 2 * MIB);
    EXPECT_FALSE(downloads_->_cancel.contains(dl->key));
    EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(TransferFlow, StalledBodyFailsAfterTheStallLimit) {
    hub_.files["/m"] = HubFile{.body = pattern_bytes(5000), .cut_after = 100, .stall = &gate_};
    // Shortened so that the test waits about a second at the closed gate.
    downloads_->stall_timeout = std::chrono::seconds(1);
    const auto dl = record();
    EXPECT_NE(fetch(file(hub_.url("/m"), 5000), dl), "");
    EXPECT_EQ(fs::file_size(part_path(dest())), 100u);
}

TEST_F(TransferFlow, TokenGoesToTheHubButNotAcrossARedirectToAnotherOrigin) {
    // A second server, and so a different origin from the hub that sends the redirect.
    FakeHub other(io_);
    other.files["/blob"] = HubFile{.body = pattern_bytes(64)};
    hub_.files["/m"] = HubFile{.body = "", .redirect_to = other.url("/blob")};
    token_ = "secret";
    EXPECT_EQ(fetch(file(hub_.url("/m"), 64), record()), "");
    EXPECT_EQ(hub_.requests().front().header("Authorization"), "Bearer secret");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests().front().header("Authorization"));
    // The other headers still follow the redirect; only the token is held back.
    EXPECT_EQ(other.requests().front().header("User-Agent"), "VelmoraStudio/1.0");
    EXPECT_EQ(testing::read_file(dest()), pattern_bytes(64));
}

}  // namespace
}  // namespace velmora::downloads::test
