// The resumable download of one model file against a fake hub on loopback,
// and the installation's closing event.
#include "comfy/client/client.hpp"
#include "core/log.hpp"
#include "fast/fast_ai.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "support/loopback_server.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <fstream>

namespace velmora::fast {
namespace {

using velmora::test::FieldList;
using velmora::test::ReceivedRequest;

// The size is small enough for one string, yet not a multiple of the 26-letter cycle in content():
// 3000 = 115 * 26 + 10, so the last byte is 'j'.
constexpr std::int64_t SIZE = 3000;

// Each byte depends on its position, so a resumed file with its rest joined at the wrong offset
// differs from this text. Offset 1000, for instance, holds 'm', because 1000 % 26 is 12.
std::string content() {
    std::string s(SIZE, '\0');
    for (std::int64_t i = 0; i < SIZE; ++i) s[std::size_t(i)] = char('a' + i % 26);
    return s;
}

// How the hub answers.
enum class Hub { honours_range, ignores_range, range_416_total, range_416_other_total, range_416_head, no_length, cut_short };

// The temporary stream is destroyed at the end of the statement, so the bytes are flushed and the
// file is closed before a test goes on to download. An existing file is truncated.
void write(const std::filesystem::path& p, std::string_view data) {
    std::ofstream(p, std::ios::binary) << data;
}

// The hub, the HTTP client and the object under test share one io_context and run only while a
// test drives it. Tests choose the hub's behaviour through mode_, short_ and free_ before they
// call download(), then compare the files, the row and the requests the hub has recorded.
class FastDownload : public ::testing::Test {
protected:
    // The members are built in the order of their declaration, so io_ exists before the hub and
    // the clients take it. The callback reads mode_ only when a request arrives, which is after
    // the constructor has ended.
    FastDownload()
        : hub_(io_, [this](const ReceivedRequest& r, asio::ip::tcp::socket& s) { return answer(r, s); }),
          http_(io_.get_executor()),
          client_(http_, io_.get_executor(), "http://127.0.0.1:9") {
        set_stderr_logging(false);
        FastAIOptions o;
        o.hub = "http://127.0.0.1:" + std::to_string(hub_.port());
        // The lambda looks up free_ at each call, so a test can change the free space after fast_
        // has been built.
        o.free_space = [this](const std::filesystem::path&) { return free_; };
        fast_ = std::make_unique<FastAI>(client_, http_, io_.get_executor(),
                                         [this](Json e) { events_.push_back(std::move(e)); }, std::nullopt, o);
    }
    ~FastDownload() override { set_stderr_logging(true); }

    asio::awaitable<bool> answer(const ReceivedRequest& r, asio::ip::tcp::socket& s) {
        const std::string body = content();
        std::int64_t from = 0;
        // The first six characters are "bytes=", and stoll stops at the dash: "bytes=1000-" gives
        // 1000. Without the header `from` stays 0, which stands for the whole file.
        if (const auto range = r.header("Range")) from = std::stoll(range->substr(6));
        // HEAD is answered before the switch, so it gets 200 in every mode, even in
        // range_416_head, where other methods are refused.
        if (r.method == "HEAD") co_return co_await velmora::test::write_answer(s, 200, FieldList(), "");
        switch (mode_) {
            case Hub::honours_range:
            {
                FieldList h;
                // For a request from byte 1000 the field reads "bytes 1000-/3000": start and total
                // are given, the last position is left blank. A request from 0 gets the field too,
                // but with status 200.
                h.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-/" + std::to_string(SIZE));
                co_return co_await velmora::test::write_answer(s, from ? 206 : 200, h, body.substr(std::size_t(from)));
            }
            case Hub::ignores_range:
                co_return co_await velmora::test::write_answer(s, 200, FieldList(), body);
            case Hub::range_416_total:
            case Hub::range_416_other_total:
                if (from) {
                    // A total equal to `from` tells the client that its part already is the whole
                    // file. The other mode names 3000, which contradicts a part of 1000 bytes. A
                    // request without a range falls through to the whole body, so starting over
                    // succeeds.
                    const std::int64_t total = mode_ == Hub::range_416_total ? from : SIZE;
                    FieldList h;
                    h.emplace_back("Content-Range", "bytes */" + std::to_string(total));
                    co_return co_await velmora::test::write_answer(s, 416, h, "");
                }
                co_return co_await velmora::test::write_answer(s, 200, FieldList(), body);
            case Hub::range_416_head:
                // The refusal does not depend on the range, so a second attempt from the beginning
                // fails as well.
                co_return co_await velmora::test::write_answer(s, 416, FieldList(), "");
            case Hub::no_length:
            case Hub::cut_short: {
                // With short_ set, 2900 of the 3000 bytes are sent.
                const std::string sent = body.substr(0, SIZE - 100);
                std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
                // With a Content-Length the client can tell from HTTP alone that bytes are
                // lacking. Without one the close of the connection is the regular end of the body,
                // and only the size known beforehand shows the loss.
                if (mode_ == Hub::cut_short) head += "Content-Length: " + std::to_string(SIZE) + "\r\n";
                co_await velmora::test::write_text(s, head + "\r\n" + (short_ ? sent : body));
                co_return false;
            }
        }
        co_return false;
    }

    // Downloads the test file into the temporary folder; a failure's text is
    // returned and its kind kept in the row, as the installation keeps it.
    std::optional<std::string> download(Download& dl) {
        const ModelFile f{"k", "model.safetensors", "checkpoints", "/acme/m/resolve/main/model.safetensors", SIZE, "MIT"};
        dl.key = "k";
        dl.name = "model.safetensors";
        dl.total = SIZE;
        try {
            // The hub's coroutines and the download advance together inside this call, which is
            // why the hub can answer although no second thread is started, and why mode_ and its
            // neighbours need no lock.
            net::run_awaitable(io_, fast_->_download(f, dest(), dl));
        } catch (const std::exception& e) {
            // The kind is derived from the exception itself, so it has to be taken here; the
            // returned text alone would not carry it.
            dl.failure = downloads::failure_kind(e);
            return std::string(e.what());
        }
        return std::nullopt;
    }
    std::filesystem::path dest() const { return dir_.path() / "model.safetensors"; }
    std::filesystem::path part() const { return dir_.path() / "model.safetensors.part"; }

    // io_ comes first because the hub, the clients and fast_ are built on it, and members are
    // destroyed in reverse order. For the same reason fast_ stands after client_ and http_, which
    // it is given at construction.
    boost::asio::io_context io_;
    velmora::testing::TempDir dir_;
    velmora::test::LoopbackServer hub_;
    net::HttpClient http_;
    comfy::ComfyClient client_;
    std::unique_ptr<FastAI> fast_;
    std::vector<Json> events_;
    Hub mode_ = Hub::honours_range;
    bool short_ = false;
    // One TiB, far above SIZE, so the space check passes unless a test lowers it.
    std::uint64_t free_ = 1ull << 40;
};

struct ResumeCase {
    std::string_view name;
    Hub hub;
    std::int64_t part;  // bytes of the ".part" file before, 0: none
    // Counts every request the hub received, so 2 means that the first answer was discarded and
    // the download began again.
    std::size_t requests;
};

class Resume : public FastDownload, public ::testing::WithParamInterface<ResumeCase> {};

// The prepared part is a true prefix of content(). The final comparison therefore holds only if
// the rest was appended at the right place, or if a whole answer replaced the part instead of
// following it.
TEST_P(Resume, EndsWithTheWholeFile) {
    const auto& c = GetParam();
    mode_ = c.hub;
    if (c.part) write(part(), content().substr(0, std::size_t(c.part)));
    Download dl;
    EXPECT_EQ(download(dl), std::nullopt);
    EXPECT_TRUE(dl.finished);
    EXPECT_EQ(dl.done, SIZE);
    EXPECT_EQ(dl.total, SIZE);
    EXPECT_EQ(velmora::testing::read_file(dest()), content());
    EXPECT_FALSE(std::filesystem::exists(part()));
    EXPECT_EQ(hub_.requests().size(), c.requests);
    if (c.part) {
        // Only the first request is certain to carry the range; one that starts over must drop it,
        // or the hub would answer 416 again.
        EXPECT_EQ(hub_.requests()[0].header("Range"), "bytes=" + std::to_string(c.part) + "-");
    }
}

// With ignores_range, appending the answer would give 1000 + 3000 = 4000 bytes, so the part must
// be overwritten. In complete_part_by_416 the request starts at 3000, the hub names 3000 as the
// total, and the file is finished without another byte being sent.
INSTANTIATE_TEST_SUITE_P(Fast, Resume,
                         ::testing::Values(ResumeCase{"fresh", Hub::honours_range, 0, 1},
                                           ResumeCase{"resumed_with_range", Hub::honours_range, 1000, 1},
                                           ResumeCase{"whole_answer_to_a_range", Hub::ignores_range, 1000, 1},
                                           ResumeCase{"complete_part_by_416", Hub::range_416_total, SIZE, 1},
                                           ResumeCase{"differing_416_starts_over", Hub::range_416_other_total, 1000, 2},
                                           ResumeCase{"no_length_whole", Hub::no_length, 0, 1}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(FastDownload, HeadFallbackOf416WithoutTotalStartsOver) {
    // HEAD answers 200 without a usable length: the part cannot be trusted.
    mode_ = Hub::range_416_head;
    write(part(), "abc");
    Download dl;
    EXPECT_EQ(download(dl), "HTTP 416");
    EXPECT_EQ(dl.to_json().at("error_kind"), Json("refused"));
    // The sequence is a GET from byte 3 refused with 416, a HEAD to learn the size, and a GET for
    // the whole file, whose 416 becomes the reported error.
    ASSERT_EQ(hub_.requests().size(), 3u);
    EXPECT_EQ(hub_.requests()[1].method, "HEAD");
    EXPECT_FALSE(hub_.requests()[2].header("Range"));
    EXPECT_FALSE(std::filesystem::exists(part()));
}

TEST_F(FastDownload, ShortTransfersKeepThePart) {
    for (const Hub hub : {Hub::cut_short, Hub::no_length}) {
        mode_ = hub;
        short_ = true;
        // Without this the second round would find the 2900 bytes of the first and would no longer
        // begin from nothing.
        std::filesystem::remove(part());
        Download dl;
        EXPECT_EQ(download(dl), "Загрузка прервана: получено 2900 из 3000 байт (model.safetensors)");
        EXPECT_FALSE(dl.finished);
        EXPECT_EQ(dl.to_json().at("error_kind"), Json("other"));
        // The received bytes stay on disk under the ".part" name, where a later call can resume
        // them, while the final name never shows an incomplete file.
        EXPECT_EQ(std::filesystem::file_size(part()), 2900u);
        EXPECT_FALSE(std::filesystem::exists(dest()));
    }
}

TEST_F(FastDownload, FreeSpaceMustCoverTheRest) {
    write(part(), content().substr(0, 1000));
    // 2000 bytes are still to come and 1999 are free, one too few. The 1000 bytes already in the
    // part are not counted again, as the success with exactly 2000 below shows.
    free_ = SIZE - 1000 - 1;
    Download dl;
    const auto error = download(dl);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("Недостаточно места на диске для «model.safetensors»: нужно 0.00 ГБ")) << *error;
    EXPECT_EQ(dl.to_json().at("error_kind"), Json("disk"));
    // The space is checked before the hub is contacted, so a full disk costs no request.
    EXPECT_TRUE(hub_.requests().empty());
    free_ = SIZE - 1000;
    // The same row is used again, so a failure left in it by the first call must not stop the
    // second.
    EXPECT_EQ(download(dl), std::nullopt);
    EXPECT_TRUE(dl.finished);
}

TEST_F(FastDownload, AFailingInstallationStillSendsTheFinalEvent) {
    // The engine is not reachable: no folders, and the closing catalogue
    // refresh fails; the panel still hears the end.
    net::run_awaitable(io_, fast_->_install("hyper"));
    ASSERT_FALSE(events_.empty());
    EXPECT_TRUE(events_.back().at("final").as_bool());
    // The reference points into events_, which no longer grows once _install has returned.
    const JsonArray& list = events_.back().at("downloads").as_array();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].at("error"), Json("Не найдена папка «checkpoints»"));
    EXPECT_EQ(list[0].at("error_kind"), Json("other"));
}

}  // namespace
}  // namespace velmora::fast
