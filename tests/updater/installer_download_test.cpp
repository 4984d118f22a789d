// The installer download against the fake update server: reuse of a
// finished installer, resume, the 200/206/416 rules, the mirror, the size
// and digest checks, cancellation, and the re-check of a ready installer.
#include "network_fixture.hpp"

#include "net/tasks.hpp"
#include "updater/download_rate.hpp"
#include "updater/errors.hpp"

#include <boost/asio/this_coro.hpp>

namespace velmora::updater::testing {
namespace {

using test::FileScript;

// The tests that leave url_path unset expect the installer to be requested here. Neither path
// starts with "/v1/", which file_requests() relies on.
const std::string PRIMARY = "/files/VelmoraStudio-1.2.0.exe";
const std::string MIRROR = "/mirror/VelmoraStudio-1.2.0.exe";

// A script that serves the body with every other setting at its default; each test then sets just
// the deviation it is about.
FileScript file(std::string body) {
    FileScript f;
    f.body = std::move(body);
    return f;
}

// Each test scripts the fake server, calls offered() to publish a manifest and check it, then
// downloads and looks at the status, the files on disk and the requests received. offered() must
// come before installer_path(spec_) or part_path(spec_) is used, because it fills spec_.
class Download : public NetworkTest {
public:
    // The offsets in the tests are measured against these 300000 bytes.
    const std::string content = installer_bytes(300000);

    // A checked manager with 1.2.0 available for `content` (its size given or not).
    std::unique_ptr<UpdateManager> offered(ManifestSpec spec = {}, bool with_size = true) {
        // Digest and size are overwritten whatever the caller passed, so the manifest describes
        // `content` even when a test makes the server send something else.
        spec.sha256 = sha256_hex(content);
        spec.size = with_size ? static_cast<std::int64_t>(content.size()) : 0;
        serve(spec);
        auto m = manager();
        EXPECT_EQ(run(m->check(*http, {})).at("status"), Json("available"));
        spec_ = spec;
        return m;
    }
    // Runs the download to its end in the foreground, unlike start_download(), which returns while
    // the transfer is still going on.
    JsonObject download(UpdateManager& m) { return run(m.download(*http)); }
    std::vector<test::ReceivedRequest> file_requests() {
        std::vector<test::ReceivedRequest> out;
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test. It drops requests under "/v1/", so that the counts in the tests cover installer
        // transfers.
        for (auto& r : fake.requests())
            if (r.target.rfind("/v1/", 0) != 0) out.push_back(r);
        return out;
    }
    // Ready means more than the status: the final file must equal `content` byte for byte, and the
    // partial file must be gone.
    void expect_ready(const JsonObject& st) {
        EXPECT_EQ(st.at("status"), Json("ready")) << serialize(st);
        EXPECT_EQ(st.at("progress"), Json(1.0));
        EXPECT_EQ(read_file(installer_path(spec_)), content);
        EXPECT_FALSE(fs::exists(part_path(spec_)));
    }
    // Runs the loop until the background download has ended.
    JsonObject settle(UpdateManager& m) {
        // The manager is a parameter and not a capture: a coroutine keeps its parameters in its
        // own frame, while captures live in the lambda object.
        return run([](UpdateManager& mgr) -> boost::asio::awaitable<JsonObject> {
            for (;;) {
                JsonObject st = mgr.status();
                if (st.at("status") != Json("downloading") && st.at("status") != Json("verifying")) co_return st;
                // Sleeping through the loop gives the download task its turns between two looks at
                // the status.
                co_await net::sleep_for(std::chrono::milliseconds(10));
            }
        }(m));
    }

    // The manifest as served, with digest and size filled in; the expected file paths are derived
    // from it.
    ManifestSpec spec_;
};

TEST_F(Download, FetchesVerifiesAndSavesTheInstaller) {
    fake.set_file(PRIMARY, file(content));
    auto m = offered();
    const JsonObject st = download(*m);
    expect_ready(st);
    EXPECT_EQ(st.at("using_mirror"), Json(false));
    // No speed is reported once the transfer is over.
    EXPECT_EQ(st.at("speed_mbps"), Json(nullptr));
    const auto reqs = file_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("User-Agent"), "VelmoraStudio/0.1.0-beta");
    EXPECT_FALSE(reqs[0].header("Range"));
    const Json saved = parse(read_file(dir.path() / "update_state.json"));
    EXPECT_EQ(saved.at("downloaded_path"), Json(installer_path(spec_).string()));
    // The saved installer must not carry the owner's execute permission.
    EXPECT_EQ(fs::status(installer_path(spec_)).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(Download, AFinishedInstallerIsReusedWithoutARequest) {
    auto m = offered();
    // No file is scripted on the server, so the bytes on disk are what the ready state must rest
    // on.
    write_file(installer_path(spec_), content);
    expect_ready(download(*m));
    EXPECT_TRUE(file_requests().empty());
}

TEST_F(Download, AFinishedInstallerWithAnotherDigestIsFetchedAgain) {
    fake.set_file(PRIMARY, file(content));
    auto m = offered();
    std::string damaged = content;
    // Flipping a bit keeps the size right, so the digest alone can show that this file is not the
    // installer.
    damaged[5] ^= 1;
    write_file(installer_path(spec_), damaged);
    expect_ready(download(*m));
    EXPECT_EQ(file_requests().size(), 1u);
}

TEST_F(Download, APartialFileIsResumedWithARange) {
    fake.set_file(PRIMARY, file(content));
    auto m = offered();
    // The 700 bytes are bytes 0 to 699, so the request must begin at offset 700, the first one
    // missing.
    write_file(part_path(spec_), content.substr(0, 700));
    expect_ready(download(*m));
    const auto reqs = file_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Range"), "bytes=700-");
}

TEST_F(Download, AWholeAnswerToARangeRewritesThePartialFile) {
    FileScript f = file(content);
    f.ignore_range = true;
    fake.set_file(PRIMARY, f);
    auto m = offered();
    // The old bytes are deliberately wrong. Appending the whole answer to them would give 300700
    // bytes with another digest, so a ready installer proves that the file was rewritten from
    // zero.
    write_file(part_path(spec_), std::string(700, 'x'));
    expect_ready(download(*m));
}

TEST_F(Download, WithoutSizeTheTotalComesFromTheAnswer) {
    FileScript f = file(content);
    f.no_length = true;
    fake.set_file(PRIMARY, f);
    auto m = offered({}, false);
    const JsonObject st = download(*m);
    expect_ready(st);
    // The manifest gave 0 as the size, yet the final status must name the 300000 bytes received.
    EXPECT_EQ(st.at("size_bytes"), Json(static_cast<std::int64_t>(content.size())));
}

// There is no partial file, so the request carries no Range and a 206 does not answer it. The
// error code is expected to name the HTTP status.
TEST_F(Download, APartialAnswerToAWholeRequestFails) {
    FileScript f = file(content);
    f.always_206 = true;
    fake.set_file(PRIMARY, f);
    auto m = offered();
    const JsonObject st = download(*m);
    EXPECT_EQ(st.at("status"), Json("error"));
    EXPECT_EQ(st.at("error_code"), Json("http_206"));
    EXPECT_EQ(st.at("error"), Json("Download server returned HTTP 206"));
}

TEST_F(Download, A416ForTheWholePartialFileFinishesIt) {
    fake.set_file(PRIMARY, file(content));
    auto m = offered();
    // All 300000 bytes are already there, so the range starts just past the end of the file and
    // the server has nothing to send. The 416 then means that the part is complete; it is verified
    // and becomes the installer without a second request.
    write_file(part_path(spec_), content);
    expect_ready(download(*m));
    const auto reqs = file_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Range"), "bytes=300000-");
}

// With 1000 of 300000 bytes the part is not complete, so a 416 cannot finish it. The primary is
// asked again without a Range, and when that fails too the mirror is asked: three requests in all.
TEST_F(Download, Repeated416MovesToTheMirror) {
    FileScript f = file(content);
    f.always_416 = true;
    fake.set_file(PRIMARY, f);
    fake.set_file(MIRROR, file(content));
    ManifestSpec spec;
    spec.mirror_path = MIRROR;
    auto m = offered(spec);
    write_file(part_path(spec_), content.substr(0, 1000));
    const JsonObject st = download(*m);
    expect_ready(st);
    EXPECT_EQ(st.at("using_mirror"), Json(true));
    const auto reqs = file_requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].header("Range"), "bytes=1000-");
    EXPECT_FALSE(reqs[1].header("Range"));
    EXPECT_EQ(reqs[2].target, MIRROR);
}

TEST_F(Download, AMirrorEqualToThePrimaryIsTriedOnce) {
    FileScript f = file(content);
    f.status = 404;
    fake.set_file(PRIMARY, f);
    ManifestSpec spec;
    // Trying the same address again could not help, so one request is made and using_mirror stays
    // false.
    spec.mirror_path = PRIMARY;
    auto m = offered(spec);
    const JsonObject st = download(*m);
    EXPECT_EQ(st.at("error_code"), Json("http_404"));
    EXPECT_EQ(st.at("using_mirror"), Json(false));
    EXPECT_EQ(file_requests().size(), 1u);
}

// The expected outcome when the primary answers 404; an empty code means no error.
struct MirrorCase {
    std::string_view name;
    int mirror_status;  // 0: the mirror serves the file
    std::string status;
    std::string code;
};
// Download already brings the test base class, so the parameter comes from WithParamInterface;
// TestWithParam would add a second base.
class PrimaryMissing : public Download, public ::testing::WithParamInterface<MirrorCase> {};
TEST_P(PrimaryMissing, TheMirrorDecides) {
    FileScript primary = file(content);
    primary.status = 404;
    fake.set_file(PRIMARY, primary);
    FileScript mirror = file(content);
    mirror.status = GetParam().mirror_status;
    fake.set_file(MIRROR, mirror);
    ManifestSpec spec;
    spec.mirror_path = MIRROR;
    auto m = offered(spec);
    const JsonObject st = download(*m);
    EXPECT_EQ(st.at("status"), Json(GetParam().status));
    EXPECT_EQ(st.at("error_code"), Json(GetParam().code));
    // The flag tells which source was tried last, so it is true even when the mirror fails.
    EXPECT_EQ(st.at("using_mirror"), Json(true));
}
INSTANTIATE_TEST_SUITE_P(Download, PrimaryMissing,
                         ::testing::Values(MirrorCase{"mirror_serves", 0, "ready", ""},
                                           MirrorCase{"mirror_fails", 500, "error", "http_500"}),
                         [](const auto& i) { return std::string(i.param.name); });

// The primary delivers 100000 bytes and then breaks off. Those bytes are not continued from
// another source: the mirror's request has no Range.
TEST_F(Download, ADroppedConnectionStartsTheMirrorFromZero) {
    FileScript f = file(content);
    f.cut_after = 100000;
    fake.set_file(PRIMARY, f);
    fake.set_file(MIRROR, file(content));
    ManifestSpec spec;
    spec.mirror_path = MIRROR;
    auto m = offered(spec);
    expect_ready(download(*m));
    const auto reqs = file_requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_FALSE(reqs[1].header("Range"));
}

// With no other source to turn to, the received bytes are kept for the next attempt. The second
// download starts straight from the error state, without a new check, and asks for byte 100000
// onwards.
TEST_F(Download, ADroppedConnectionWithoutMirrorKeepsThePartForAResume) {
    FileScript f = file(content);
    f.cut_after = 100000;
    fake.set_file(PRIMARY, f);
    auto m = offered();
    const JsonObject st = download(*m);
    EXPECT_EQ(st.at("status"), Json("error"));
    EXPECT_EQ(st.at("error_code"), Json("network_error"));
    EXPECT_EQ(fs::file_size(part_path(spec_)), 100000u);

    fake.set_file(PRIMARY, file(content));
    expect_ready(download(*m));
    EXPECT_EQ(file_requests().back().header("Range"), "bytes=100000-");
}

TEST_F(Download, NoConnectionKeepsThePartAndTheMirrorResumes) {
    fake.set_file(MIRROR, file(content));
    ManifestSpec spec;
    // The primary points at a port other than the fake server's, so its attempt leaves no entry in
    // the request list. As nothing was received from it, the 5000 bytes already on disk stay valid
    // and the mirror continues from them.
    spec.url_path = "http://127.0.0.1:1" + PRIMARY;
    spec.mirror_path = MIRROR;
    auto m = offered(spec);
    write_file(part_path(spec_), content.substr(0, 5000));
    expect_ready(download(*m));
    const auto reqs = file_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Range"), "bytes=5000-");
}

TEST_F(Download, AResumedTransferOfTheWrongSizeRestartsCleanOnce) {
    // The server's file is longer than the manifest says: every transfer
    // ends with the wrong size.
    FileScript f = file(content + "tail");
    // The served file has 300004 bytes against 300000 in the manifest. After the resumed transfer
    // the old 700 bytes might be to blame, so one clean attempt without a Range follows. When that
    // is wrong as well, the part is deleted and the error stands.
    fake.set_file(PRIMARY, f);
    auto m = offered();
    write_file(part_path(spec_), content.substr(0, 700));
    const JsonObject st = download(*m);
    EXPECT_EQ(st.at("status"), Json("error"));
    EXPECT_EQ(st.at("error_code"), Json("size_mismatch"));
    EXPECT_FALSE(fs::exists(part_path(spec_)));
    const auto reqs = file_requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].header("Range"), "bytes=700-");
    EXPECT_FALSE(reqs[1].header("Range"));
}

TEST_F(Download, AWholeTransferOfTheWrongDigestMovesOnAtOnce) {
    std::string damaged = content;
    // The size stays right and the digest does not. The transfer began at zero, so no older bytes
    // can be at fault and the same source is not asked again.
    damaged[1] ^= 1;
    fake.set_file(PRIMARY, file(damaged));
    auto m = offered();
    const JsonObject st = download(*m);
    EXPECT_EQ(st.at("error_code"), Json("sha256_mismatch"));
    EXPECT_EQ(st.at("error"),
              Json("SHA-256 mismatch: expected " + sha256_hex(content) + ", got " + sha256_hex(damaged)));
    EXPECT_EQ(file_requests().size(), 1u);
    EXPECT_FALSE(fs::exists(part_path(spec_)));
}

TEST_F(Download, ASourceThatKeepsSendingIsCutOff) {
    FileScript f = file(content);
    // 4 MiB follow the real content, and no length is announced that could give this away
    // beforehand. The excess has to be noticed while the bytes arrive or after them, and nothing
    // of it may stay on disk.
    f.extra = std::string(4u << 20, 'z');
    f.no_length = true;
    f.chunk = 16384;
    fake.set_file(PRIMARY, f);
    auto m = offered();
    const JsonObject st = download(*m);
    EXPECT_EQ(st.at("status"), Json("error"));
    EXPECT_EQ(st.at("error_code"), Json("size_mismatch"));
    EXPECT_FALSE(fs::exists(part_path(spec_)));
}

TEST_F(Download, CancellingMidTransferKeepsThePartAndTheNextStartResumes) {
    FileScript f = file(content);
    // The server falls silent after 120000 bytes, which fixes the point of the cancellation: the
    // counter reaches exactly that number and stays there, so the waiting loop below can test for
    // equality.
    f.stall_after = 120000;
    fake.set_file(PRIMARY, f);
    auto m = offered();
    const JsonObject started = run(m->start_download(*http));
    EXPECT_EQ(started.at("status"), Json("downloading"));
    run([](UpdateManager& mgr) -> boost::asio::awaitable<void> {
        while (mgr.status().at("downloaded_bytes") != Json(120000))
            co_await net::sleep_for(std::chrono::milliseconds(10));
    }(*m));
    // A second start while the task runs starts nothing.
    EXPECT_EQ(run(m->start_download(*http)).at("status"), Json("downloading"));
    const JsonObject cancelled = run(m->cancel_download());
    EXPECT_EQ(cancelled.at("status"), Json("available"));
    EXPECT_EQ(cancelled.at("error"), Json(nullptr));
    // Everything counted as downloaded must be in the file once the cancellation returns, since
    // the next Range is taken from the file's size.
    EXPECT_EQ(fs::file_size(part_path(spec_)), 120000u);

    fake.set_file(PRIMARY, file(content));
    run(m->start_download(*http));
    expect_ready(settle(*m));
    // One request from before the cancellation and one after it; a third would mean that the
    // second start had opened a transfer of its own.
    EXPECT_EQ(file_requests().size(), 2u);
    EXPECT_EQ(file_requests().back().header("Range"), "bytes=120000-");
}

TEST_F(Download, StartWithAnIntactReadyInstallerStartsNothing) {
    auto m = offered();
    write_file(installer_path(spec_), content);
    // A check that finds the finished installer on disk reports "ready" itself, without a
    // download.
    ASSERT_EQ(run(m->check(*http, {})).at("status"), Json("ready"));
    EXPECT_EQ(run(m->start_download(*http)).at("status"), Json("ready"));
    EXPECT_TRUE(file_requests().empty());
}

// The damage happens after the check and keeps the size, so the remembered "ready" is out of date.
// start_download() has to examine the file again and fetch it anew instead of returning "ready".
TEST_F(Download, StartWithADamagedReadyInstallerDownloadsAnew) {
    fake.set_file(PRIMARY, file(content));
    auto m = offered();
    write_file(installer_path(spec_), content);
    ASSERT_EQ(run(m->check(*http, {})).at("status"), Json("ready"));
    std::string damaged = content;
    damaged[9] ^= 1;
    write_file(installer_path(spec_), damaged);
    EXPECT_EQ(run(m->start_download(*http)).at("status"), Json("downloading"));
    expect_ready(settle(*m));
}

TEST_F(Download, StartWithoutAnUpdateIsRefused) {
    // No check has run on this manager, so it knows of no version to download.
    auto m = manager();
    EXPECT_THROW(run(m->start_download(*http)), ValueError);
}

TEST_F(Download, VerifyDeletesAnInstallerOfTheWrongSize) {
    auto m = offered();
    write_file(installer_path(spec_), content);
    ASSERT_EQ(run(m->check(*http, {})).at("status"), Json("ready"));
    // Dropping the first byte leaves 299999. The verification must do three things: throw, record
    // the error in the status, and delete the file.
    write_file(installer_path(spec_), content.substr(1));
    EXPECT_THROW(m->verify_ready_installer(), UpdateIntegrityError);
    const JsonObject st = m->status();
    EXPECT_EQ(st.at("status"), Json("error"));
    EXPECT_EQ(st.at("error_code"), Json("size_mismatch"));
    EXPECT_EQ(st.at("error"), Json("Downloaded installer size mismatch"));
    EXPECT_FALSE(fs::exists(installer_path(spec_)));
}

TEST_F(Download, CancelWithoutATaskClearsAnError) {
    FileScript f = file(content);
    f.status = 500;
    fake.set_file(PRIMARY, f);
    auto m = offered();
    ASSERT_EQ(download(*m).at("status"), Json("error"));
    // No task is running, so there is nothing to stop; the call takes the manager from "error"
    // back to "available", from where a download can be started again.
    const JsonObject st = run(m->cancel_download());
    EXPECT_EQ(st.at("status"), Json("available"));
    EXPECT_EQ(st.at("error_code"), Json(""));
}

TEST(DownloadRate, SmoothsAndMeasuresAtMostEveryQuarterSecond) {
    constexpr std::int64_t MIB = 1048576;
    DownloadRate rate;
    rate.start(0, 100.0);
    // Byte counts are running totals. The first measurement is taken as it is: 1 MiB in 0.25 s is
    // 4 MiB/s.
    EXPECT_EQ(rate.sample(MIB, 100.25), 4.0);
    // Another 0.5 MiB in 0.25 s is 2 MiB/s, and the smoothed value is 0.6 * 4 + 0.4 * 2 = 3.2.
    EXPECT_EQ(rate.sample(MIB + MIB / 2, 100.5), 3.2);

    // Chunks every 0.1 s: a measurement on every third one.
    rate.start(0, 0.0);
    std::vector<int> measured;
    // At 0.1 and 0.2 s too little time has passed and no value comes back. At 0.3 s the quarter
    // second is over, and the next interval counts from there, so 0.6 and 0.9 s follow. The added
    // 1e-9 is far too small to change which samples measure.
    for (int i = 1; i <= 9; ++i)
        if (rate.sample(i * 1000, i * 0.1 + 1e-9)) measured.push_back(i);
    EXPECT_EQ(measured, (std::vector<int>{3, 6, 9}));
}

}  // namespace
}  // namespace velmora::updater::testing
