// Downloads on a scripted loopback file server: single stream with resume,
// parallel ranges from 16 MiB on with retries and a resume record, the
// fallback to the single stream, and the progress texts.
#include "comfy_manager/comfy_manager.hpp"
#include "comfy_manager/errors.hpp"

#include "config/settings.hpp"
#include "core/atomic_write.hpp"
#include "core/file_digest.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "support/archive_server.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>

namespace velmora::comfy_manager {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::ArchiveServer;
using velmora::testing::read_file;

// Serves both as the size from which ranges are used and as the length of a full segment.
constexpr std::uint64_t MIB16 = 16777216;

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // i * 131 repeats every 256 bytes, so alone it would make full segments alike. The second term
    // grows by one every 4099 bytes: byte 0 is 0, while byte 16777216 gives 0 + 4093, cut to 0xFD,
    // so a segment written at the wrong place is noticed.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    return s;
}

struct Downloads : ::testing::Test {
    velmora::testing::TempDir dir;
    asio::io_context io;
    config::Settings settings;
    net::HttpClient http{io.get_executor()};
    std::vector<Json> events;
    // Uses settings, events and http, which must therefore be declared before it; http in turn
    // needs io.
    ComfyManager mgr{settings, [this](Json e) { events.push_back(std::move(e)); }, &http};
    // The folder "sub" does not exist yet, so a first download also has to create it.
    fs::path dest = dir.path() / "sub" / "model.bin";

    Downloads() { mgr.stall_timeout = std::chrono::seconds(1); }
    void download(const std::string& url, const std::string& label = "Krea 2 VAE") {
        net::run_awaitable(io, mgr._download_file(url, dest, label));
    }
    // An empty string means the download went through, so comparing with "" asserts success.
    std::string error_of(const std::string& url) {
        try {
            download(url);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    fs::path part() const { return dest.parent_path() / "model.bin.part"; }
    // Stands next to the part file and records which segments are done; a finished parallel
    // download leaves neither behind.
    fs::path meta() const { return dest.parent_path() / "model.bin.part.meta.json"; }
};

TEST_F(Downloads, SmallFileInOneStreamWithProgress) {
    ArchiveServer server(io, pattern(300000));
    download(server.url("/files/model.bin"));
    EXPECT_TRUE(read_file(dest) == server.content);
    EXPECT_FALSE(fs::exists(part()));
    // A one-byte range probes the server first; the empty entry is a request without a Range
    // header, for the whole file.
    EXPECT_EQ(server.ranges_asked(), (std::vector<std::string>{"bytes=0-0", ""}));
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.header("User-Agent"), "VelmoraStudio/1.0");
        EXPECT_FALSE(r.header("Authorization").has_value());
    }
    ASSERT_FALSE(events.empty());
    // The download itself does not move the state on: it still reads downloading when the file is
    // complete, though the speed is cleared.
    EXPECT_EQ(mgr.state, EngineState::downloading);
    EXPECT_EQ(mgr.detail.rfind("Krea 2 VAE: ", 0), 0u) << mgr.detail;
    EXPECT_FALSE(mgr.setup_speed_mbps.has_value());
}

struct BoundaryCase {
    std::string_view name;
    std::size_t size;
    std::vector<std::string> ranges;
};

class Boundary : public Downloads, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(Boundary, SixteenMebibytesGoInRanges) {
    ArchiveServer server(io, pattern(GetParam().size));
    download(server.url("/files/model.bin"));
    EXPECT_TRUE(read_file(dest) == server.content);
    EXPECT_EQ(server.ranges_asked(), GetParam().ranges);
    EXPECT_FALSE(fs::exists(meta()));
    EXPECT_FALSE(fs::exists(part()));
}

// One byte under the limit goes as a whole. At exactly 16777216 there is one segment, 0 to
// 16777215, since range ends are inclusive, and one byte more adds a segment of a single byte.
INSTANTIATE_TEST_SUITE_P(ComfyManager, Boundary,
                         ::testing::Values(BoundaryCase{"below", MIB16 - 1, {"bytes=0-0", ""}},
                                           BoundaryCase{"exactly", MIB16, {"bytes=0-0", "bytes=0-16777215"}},
                                           BoundaryCase{
                                               "one_more",
                                               MIB16 + 1,
                                               {"bytes=0-0", "bytes=0-16777215", "bytes=16777216-16777216"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Downloads, RangesIgnoredMeansOneStream) {
    ArchiveServer server(io, pattern(MIB16 + 10));
    // The size would call for segments, but the probe shows that ranges are not honoured, so none
    // is requested.
    server.ranges = false;
    download(server.url("/files/model.bin"));
    EXPECT_TRUE(read_file(dest) == server.content);
    EXPECT_EQ(server.ranges_asked(), (std::vector<std::string>{"bytes=0-0", ""}));
}

TEST_F(Downloads, ResumesAPartFileOrRestartsWhenTheServerIgnoresTheRange) {
    ArchiveServer server(io, pattern(20000));
    fs::create_directories(dest.parent_path());
    std::ofstream(part(), std::ios::binary) << server.content.substr(0, 5000);
    download(server.url("/files/model.bin"));
    EXPECT_TRUE(read_file(dest) == server.content);
    EXPECT_EQ(server.ranges_asked().back(), "bytes=5000-");

    // A server that ignores the range sends the file from byte 0. Appended to these seven bytes it
    // would give 20007 bytes, so the part must be overwritten.
    std::ofstream(part(), std::ios::binary) << "garbage";
    server.ranges = false;
    download(server.url("/files/model.bin"));
    EXPECT_TRUE(read_file(dest) == server.content);
}

TEST_F(Downloads, AResumedStreamMustStartAtItsOffset) {
    ArchiveServer server(io, pattern(20000));
    fs::create_directories(dest.parent_path());
    std::ofstream(part(), std::ios::binary) << server.content.substr(0, 5000);
    server.script = [](const test::ReceivedRequest&, const std::optional<ArchiveServer::Range>& r,
                       ArchiveServer::Answer& a) {
        // The false range also covers 15000 bytes, as 5000 to 19999 does, so the length gives
        // nothing away and the stated start has to be compared.
        if (r && r->first == 5000) a.headers = {{"Content-Range", "bytes 4000-18999/20000"}};
    };
    EXPECT_EQ(error_of(server.url("/files/model.bin")),
              "Сервер прислал не тот диапазон при скачивании Krea 2 VAE");
    // The part keeps its length: nothing of the misplaced body was added, and a later call can
    // resume from it.
    EXPECT_EQ(fs::file_size(part()), 5000u);
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(Downloads, StatusErrorsAndTheEarly416) {
    ArchiveServer server(io, pattern(1000));
    server.script = [](const test::ReceivedRequest&, const std::optional<ArchiveServer::Range>&,
                       ArchiveServer::Answer& a) {
        a = {404, {}, "missing", {}, {}};
    };
    EXPECT_EQ(error_of(server.url("/files/model.bin")), "HTTP 404 при скачивании Krea 2 VAE");

    server.script = nullptr;
    fs::create_directories(dest.parent_path());
    // The part is already complete, so the resume asks from byte 1000 of a 1000-byte file and gets
    // 416. Without a target file that is an error. With one in place the call succeeds, leaving
    // the target as it was and the part on disk.
    std::ofstream(part(), std::ios::binary) << server.content;  // offset == size: 416
    EXPECT_EQ(error_of(server.url("/files/model.bin")), "HTTP 416 при скачивании Krea 2 VAE");
    std::ofstream(dest, std::ios::binary) << "old";
    EXPECT_EQ(error_of(server.url("/files/model.bin")), "");
    EXPECT_EQ(read_file(dest), "old");
    EXPECT_TRUE(fs::exists(part()));
}

TEST_F(Downloads, AStallFailsAndTheNextCallResumes) {
    ArchiveServer server(io, pattern(400000));
    bool stall = true;
    server.script = [&stall](const test::ReceivedRequest&, const std::optional<ArchiveServer::Range>& r,
                             ArchiveServer::Answer& a) {
        // Only the request without a range stalls, so the probe and the resumed request, which
        // both carry one, get through.
        if (stall && !r) a.stall_after = 100000;
    };
    EXPECT_NE(error_of(server.url("/files/model.bin")), "");
    const auto kept = fs::file_size(part());
    EXPECT_GT(kept, 0u);
    stall = false;
    download(server.url("/files/model.bin"));
    EXPECT_TRUE(read_file(dest) == server.content);
    EXPECT_EQ(server.ranges_asked().back(), "bytes=" + std::to_string(kept) + "-");
}

TEST_F(Downloads, ParallelFollowsTheProbesRedirect) {
    ArchiveServer server(io, pattern(MIB16 + 5));
    download(server.url("/redirect/model.bin"));
    EXPECT_TRUE(read_file(dest) == server.content);
    // The redirect costs two requests, for the probe alone; the two segments then go straight to
    // the final address. Following it anew for each would make six.
    ASSERT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(server.requests()[2].target, "/files/model.bin");
    EXPECT_EQ(server.requests()[3].target, "/files/model.bin");
}

TEST_F(Downloads, ARetriedSegmentAfterAWrongRangeOrAShortBody) {
    ArchiveServer server(io, pattern(2 * MIB16 + 7));
    int wrong = 0, shorts = 0;
    server.script = [&](const test::ReceivedRequest&, const std::optional<ArchiveServer::Range>& r,
                        ArchiveServer::Answer& a) {
        if (!r || !r->last) return;
        // The counter moves only for requests that start at this segment: the first attempt is
        // spoilt, the second is right, and 2 at the end means one retry. The last segment works
        // the same way, with 6 of its 7 bytes sent at first.
        if (r->first == MIB16 && wrong++ == 0)  // the same length, another place
            a.headers = {{"Content-Range", "bytes 0-16777215/33554439"}};
        if (r->first == 2 * MIB16 && shorts++ == 0) a.body.pop_back();
    };
    download(server.url("/files/model.bin"));
    EXPECT_TRUE(read_file(dest) == server.content);
    EXPECT_EQ(wrong, 2);
    EXPECT_EQ(shorts, 2);
}

TEST_F(Downloads, ResumeRecordFetchesOnlyTheMissingSegments) {
    ArchiveServer server(io, pattern(3 * MIB16 - 100));
    fs::create_directories(dest.parent_path());
    std::string prior = server.content;
    std::fill(prior.begin() + MIB16, prior.begin() + 2 * MIB16, 'x');  // segment 1 never arrived
    std::ofstream(part(), std::ios::binary) << prior;
    // 3 * 16777216 - 100 = 50331548 makes segments 0 to 2. The record counts 0 and, though written
    // as text, 2 as done; 99 lies beyond the last segment and is ignored, which leaves segment 1
    // to fetch.
    atomic_write_json(meta(), parse(R"({"total": 50331548, "chunk_size": 16777216, "done": [0, "2", 99]})"));
    download(server.url("/files/model.bin"));
    EXPECT_EQ(sha256_file(dest), sha256_file([&] {
                  std::ofstream(dir.path() / "want", std::ios::binary) << server.content;
                  return dir.path() / "want";
              }()));
    EXPECT_EQ(server.ranges_asked(), (std::vector<std::string>{"bytes=0-0", "bytes=16777216-33554431"}));
}

TEST_F(Downloads, ASegmentAnswered200GivesUpTheRanges) {
    ArchiveServer server(io, pattern(MIB16 + 3));
    server.script = [](const test::ReceivedRequest&, const std::optional<ArchiveServer::Range>& r,
                       ArchiveServer::Answer& a) {
        // A 200 to a ranged request means the body is the whole file, so it cannot go into the
        // segment's place. What was fetched so far is given up and the file is requested again
        // from byte 0.
        if (r && r->last && r->first == MIB16) a = {200, {}, "whole file", {}, {}};
    };
    download(server.url("/files/model.bin"));
    EXPECT_FALSE(fs::exists(meta()));
    EXPECT_TRUE(read_file(dest) == server.content);
    EXPECT_EQ(server.ranges_asked().back(), "") << "a fresh single stream";
}

TEST_F(Downloads, AFailedParallelAttemptFallsBackAfterTheFinishedSegments) {
    ArchiveServer server(io, pattern(2 * MIB16 + 11));
    server.script = [](const test::ReceivedRequest&, const std::optional<ArchiveServer::Range>& r,
                       ArchiveServer::Answer& a) {
        // Testing r->last spares the single stream, whose range starts at the same byte but has no
        // end. Only the unbroken run from the start counts for resuming: segment 2 may be on disk,
        // but it lies behind the gap.
        if (r && r->last && r->first == MIB16) a = {503, {}, "busy", {}, {}};
    };
    download(server.url("/files/model.bin"));
    EXPECT_TRUE(read_file(dest) == server.content);
    const auto asked = server.ranges_asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "bytes=16777216-33554431"), 3);
    // Segment 0 finished: the single stream resumes right after it, not at
    // the preallocated length (which would answer 416).
    EXPECT_EQ(asked.back(), "bytes=16777216-");
    EXPECT_FALSE(fs::exists(meta()));
}

// A file limit stands in for a full disk: the space is reserved before any
// segment is asked for, so the failure comes first.
TEST_F(Downloads, NoRoomFailsBeforeAnySegmentRequest) {
    ArchiveServer server(io, pattern(MIB16 + 1));
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Crossing the size limit raises SIGXFSZ, which ends the process by default; when it is
    // ignored, the call fails with an error the download can report.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Lowers the soft limit alone, to 4194304 bytes, because an unprivileged process could not
    // raise the hard one again.
    small.rlim_cur = 4 << 20;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // error_of() turns the failure into text, so the limit and the handler are put back before the
    // checks run.
    const std::string error = error_of(server.url("/files/model.bin"));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_NE(error, "");
    for (const auto& range : server.ranges_asked()) EXPECT_NE(range, "bytes=0-16777215");
    EXPECT_FALSE(fs::exists(dest));
}

struct ProgressCase {
    std::string_view name;
    int step, total_steps;
    std::uint64_t done, total;
    double speed;
    std::string detail;
    std::optional<double> progress;
    std::optional<double> speed_field;
};

class Progress : public Downloads, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(Progress, DetailProgressAndSpeed) {
    const auto& c = GetParam();
    mgr.setup_step = c.step;
    mgr.setup_total = c.total_steps;
    const std::string label = c.name == "release" ? "Загрузка ComfyUI" : "Krea 2 VAE";
    net::run_awaitable(io, mgr._report_download_progress(label, c.done, c.total, c.speed));
    EXPECT_EQ(mgr.state, EngineState::downloading);
    EXPECT_EQ(mgr.detail, c.detail);
    // Compared exactly, so the fraction must arrive rounded to three places: 0.28029 as 0.28 and
    // 0.37173 as 0.372.
    EXPECT_EQ(mgr.progress, c.progress);
    EXPECT_EQ(mgr.setup_speed_mbps, c.speed_field);
}

INSTANTIATE_TEST_SUITE_P(
    ComfyManager, Progress,
    ::testing::Values(ProgressCase{"steps", 2, 9, 127 * 1048576ull, 243 * 1048576ull, 12.3,
                                   "Загружено 2 из 9 · Krea 2 VAE: 52% (127/243 МБ) · 12.3 МБ/с", 0.28, 12.3},
                      ProgressCase{"release", 0, 0, 762356858ull, 2050846638ull, 0.04,
                                   "Загрузка ComfyUI: 37% (0.71/1.91 ГБ)", 0.372, std::nullopt},
                      ProgressCase{"no_length", 0, 0, 35 * 1048576ull, 0, 8.0, "Krea 2 VAE: 35 МБ · 8.0 МБ/с",
                                   std::nullopt, 8.0},
                      ProgressCase{"speed_threshold", 0, 0, 0, 0, 0.05, "Krea 2 VAE: 0 МБ · 0.1 МБ/с",
                                   std::nullopt, 0.1},
                      ProgressCase{"capped", 8, 9, 120, 100, 1.0,
                                   "Загружено 8 из 9 · Krea 2 VAE: 120% (0/0 МБ) · 1.0 МБ/с", 1.0, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Downloads, TheReleaseArchiveIsCheckedAgainstItsPin) {
    ArchiveServer server(io, pattern(5000));
    std::ofstream(dir.path() / "want", std::ios::binary) << server.content;
    mgr.sources.release_base = server.url("/files/");
    mgr.sources.release_sha256 = {{"nvidia", sha256_file(dir.path() / "want")},
                                  {"amd", std::string(64, '0')}};
    const fs::path archive = dir.path() / "downloads" / "engine.7z";
    net::run_awaitable(io, mgr._download_release("nvidia", archive));
    EXPECT_EQ(read_file(archive), server.content);
    EXPECT_EQ(server.requests().back().target, "/files/v0.45.0/ComfyUI_windows_portable_nvidia.7z");

    const auto failure = [&](const std::string& variant) {
        try {
            net::run_awaitable(io, mgr._download_release(variant, archive));
        } catch (const ComfyManagerError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(failure("amd"), "Архив ComfyUI «amd» не совпал с контрольной суммой");
    // The mismatching file is removed, so no later step can unpack it.
    EXPECT_FALSE(fs::exists(archive));
    // Without a pin nothing is installed; the failure says what to do
    // instead, in the language of the pages.
    struct Unpinned {
        std::string lang, variant, text;
    };
    for (const auto& c : {
             Unpinned{"ru", "intel",
                      "Для сборки ComfyUI «intel» не задана контрольная сумма архива. Что делать: запустите "
                      "движок сами и укажите его адрес в настройке comfy_url (или в переменной окружения "
                      "VELMORA_COMFY_URL) либо соберите Velmora Studio с контрольной суммой архива (cmake "
                      "-DCOMFY_SHA256_INTEL=<SHA-256>)"},
             Unpinned{
                 " EN ", "nvidia_cu126",
                 "No archive checksum is built in for the engine build “nvidia_cu126”. What to do: run an "
                 "engine yourself and put its address in the comfy_url setting (or the VELMORA_COMFY_URL "
                 "environment variable), or build Velmora Studio with the archive's checksum (cmake "
                 "-DCOMFY_SHA256_NVIDIA_CU126=<SHA-256>)"},
         }) {
        // The manager sees this change although it was built earlier, so the language is read when
        // the message is made. " EN " shows that blanks and case do not matter.
        settings.lang = c.lang;
        const std::size_t asked = server.requests().size();
        EXPECT_EQ(failure(c.variant), c.text) << c.lang;
        EXPECT_EQ(server.requests().size(), asked) << "nothing fetched: " << c.lang;
    }
    // A variant without an archive of its own takes the "nvidia" one, and its pin.
    mgr.sources.release_sha256.erase("nvidia");
    // With the "nvidia" pin gone, the message for "unknown" must name that variant's option, which
    // shows where its pin is looked up.
    settings.lang = "ru";
    EXPECT_NE(failure("unknown").find("(cmake -DCOMFY_SHA256_NVIDIA=<SHA-256>)"), std::string::npos);
}

}  // namespace
}  // namespace velmora::comfy_manager
