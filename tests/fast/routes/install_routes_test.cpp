// An installation started over POST /api/fast/install, with the SD-Turbo
// checkpoint fetched from a fake model hub on loopback: each outcome reaches
// the record, the closing event goes out, and the server answers afterwards.
#include "fast/routes/fixture.hpp"

#include "support/loopback_server.hpp"

#include <fstream>

namespace velmora::fast::test {
namespace {

namespace fs = std::filesystem;
using velmora::test::FieldList;
using velmora::test::LoopbackServer;
using velmora::test::ReceivedRequest;

// Taken from the model table, so the files and the hub follow it. The expected JSON and the range
// further down spell the number out and must be changed with it.
const std::int64_t TURBO_SIZE = find_file("turbo")->size;
// A resumed transfer moves only these 100 bytes, so the test handles a file of about 5 GB without
// sending it.
constexpr std::int64_t TAIL = 100;     // bytes the hub still owes a resumed transfer
constexpr std::int64_t BROKEN = 1000;  // bytes a dropped transfer delivers

// How the hub answers the checkpoint's request.
enum class Hub { serves_rest, not_found, drops };

struct InstallCase {
    std::string_view name;
    std::string_view preset;
    std::int64_t dest;  // bytes of the destination before, -1: no file
    std::int64_t part;  // bytes of its ".part" file before, -1: no file
    Hub hub;
    std::int64_t dest_after;  // the same two afterwards
    std::int64_t part_after;
    // An empty text means that no request was made, while ";" alone means one request without a
    // Range header.
    std::string_view range;   // each hub request's Range header followed by ";"
    std::string_view record;  // the final event's "downloads" as JSON
};

// A file of `size` bytes that takes no room (sparse), or none for -1.
void sparse(const fs::path& p, std::int64_t size) {
    if (size < 0) return;
    // resize_file needs an existing file, so an empty one is created and closed first.
    std::ofstream(p, std::ios::binary).close();
    fs::resize_file(p, std::uintmax_t(size));
}

std::int64_t size_or_none(const fs::path& p) {
    // The overload with an error code does not throw, and a missing file becomes -1, the same mark
    // the cases use.
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? -1 : std::int64_t(n);
}

class Install : public FastTest, public ::testing::WithParamInterface<InstallCase> {
protected:
    // FastTest is complete by now and its loop is running, so the hub is created on that loop.
    // read() is used here for its effect; the returned true merely gives it a value to pass on.
    Install() {
        read([&] {
            hub_ = std::make_unique<LoopbackServer>(
                server.loop().context(),
                [this](const ReceivedRequest& r, asio::ip::tcp::socket& s) { return answer(r, s); });
            // Both options are set after FastAI was built but before the first installation, which
            // is when they are needed.
            fast->options.hub = "http://127.0.0.1:" + std::to_string(hub_->port());
            // One PiB, so the result does not depend on the real disk of the machine.
            fast->options.free_space = [](const fs::path&) { return std::uint64_t(1) << 50; };
            return true;
        });
    }
    // This runs before the base destructor stops the server, so the loop is still there to destroy
    // the hub.
    ~Install() override {
        read([&] {
            hub_.reset();
            return true;
        });
    }

    asio::awaitable<bool> answer(const ReceivedRequest& r, asio::ip::tcp::socket& s) {
        std::int64_t from = 0;
        if (const auto range = r.header("Range")) from = std::stoll(range->substr(6));
        switch (GetParam().hub) {
            // Meant for requests with a range: with from = 5214561228 the body is 100 bytes,
            // whereas from = 0 would build the entire file in memory.
            case Hub::serves_rest: {
                FieldList h;
                h.emplace_back("Content-Range",
                               "bytes " + std::to_string(from) + "-/" + std::to_string(TURBO_SIZE));
                co_return co_await velmora::test::write_answer(
                    s, 206, h, std::string(std::size_t(TURBO_SIZE - from), 'z'));
            }
            case Hub::not_found:
                co_return co_await velmora::test::write_answer(s, 404, FieldList(), "Entry not found");
            case Hub::drops:
                // The header promises the full size but only 1000 bytes follow, so the client sees
                // the transfer end too early.
                co_await velmora::test::write_text(
                    s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(TURBO_SIZE) + "\r\n\r\n" +
                           std::string(std::size_t(BROKEN), 'z'));
                co_return false;
        }
        co_return false;
    }

    fs::path dest() const { return dir.path() / "models" / "checkpoints" / "sd_turbo.safetensors"; }
    fs::path part() const { return dir.path() / "models" / "checkpoints" / "sd_turbo.safetensors.part"; }

    std::unique_ptr<LoopbackServer> hub_;
};

// Each case follows one installation from the request to its traces in five places: the events,
// the status route, the hub's requests and the two files on disk.
TEST_P(Install, EndsWithTheRecordAndTheFinalEvent) {
    const auto& c = GetParam();
    // The files must be in place before the POST, because the installation looks at them as soon
    // as it starts. A size of -1 creates none.
    sparse(dest(), c.dest);
    sparse(part(), c.part);
    const Reply started =
        call("POST", "/api/fast/install", JSON_BODY, R"({"preset": ")" + std::string(c.preset) + R"("})");
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(parse(started.body), parse(R"({"ok": true})"));
    // The POST is answered while the installation still runs in its own task. The files and the
    // events are final only when that task is done.
    wait_for([&] { return fast->_dl_task.valid() && fast->_dl_task.done(); });

    std::vector<Json> sent;
    // Jobs and routes report into the same list, so other kinds of event are left out.
    for (const Json& e : events())
        if (e.at("type") == Json("fast_download")) sent.push_back(e);
    ASSERT_FALSE(sent.empty());
    std::size_t finals = 0;
    // Each true adds 1. Together with the check on the last event this means that the closing
    // event is sent once and nothing about the download follows it.
    for (const Json& e : sent) finals += e.at("final").as_bool();
    EXPECT_EQ(finals, 1u);
    EXPECT_TRUE(sent.back().at("final").as_bool());
    EXPECT_EQ(sent.back().at("downloads"), parse(c.record));

    // The finished installation must still be readable here, from the same record that the closing
    // event carried.
    const Reply status = call("GET", "/api/fast");
    ASSERT_EQ(status.status, 200) << status.body;
    EXPECT_EQ(parse(status.body).at("downloads"), parse(c.record));

    std::string ranges;
    // The hub's list belongs to the loop, so it is copied there and examined on this thread.
    for (const auto& r : read([&] { return std::vector<ReceivedRequest>(hub_->requests()); }))
        ranges += r.header("Range").value_or("") + ";";
    EXPECT_EQ(ranges, c.range);
    EXPECT_EQ(size_or_none(dest()), c.dest_after);
    EXPECT_EQ(size_or_none(part()), c.part_after);
}

// The not_found hub also serves the cases that expect no request: any request would show in
// `range`. A file that already has its full size is reported as finished, with done equal to
// total. A 404 leaves no part behind, while a dropped connection keeps its 1000 bytes. The raw
// string with the delimiter j is needed because its text contains a closing parenthesis followed
// by a quote, which would end a plain raw string.
INSTANTIATE_TEST_SUITE_P(
    Fast, Install,
    ::testing::Values(
        InstallCase{"nothing_missing", "hyper", -1, -1, Hub::not_found, -1, -1, "", "[]"},
        InstallCase{
            "complete_at_its_size", "turbo", TURBO_SIZE, -1, Hub::not_found, TURBO_SIZE, -1, "",
            R"([{"key": "turbo", "name": "sd_turbo.safetensors", "done": 5214561328, "total": 5214561328,)"
            R"( "error": null, "error_kind": null, "finished": true}])"},
        InstallCase{
            "resumed_part", "turbo", -1, TURBO_SIZE - TAIL, Hub::serves_rest, TURBO_SIZE, -1,
            "bytes=5214561228-;",
            R"([{"key": "turbo", "name": "sd_turbo.safetensors", "done": 5214561328, "total": 5214561328,)"
            R"( "error": null, "error_kind": null, "finished": true}])"},
        InstallCase{"source_not_found", "turbo", -1, -1, Hub::not_found, -1, -1, ";",
                    R"([{"key": "turbo", "name": "sd_turbo.safetensors", "done": 0, "total": 5214561328,)"
                    R"( "error": "HTTP 404", "error_kind": "refused", "finished": false}])"},
        InstallCase{
            "connection_dropped", "turbo", -1, -1, Hub::drops, -1, BROKEN, ";",
            R"([{"key": "turbo", "name": "sd_turbo.safetensors", "done": 1000, "total": 5214561328,)"
            R"j( "error": "Загрузка прервана: получено 1000 из 5214561328 байт (sd_turbo.safetensors)",)j"
            R"( "error_kind": "other", "finished": false}])"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::fast::test
