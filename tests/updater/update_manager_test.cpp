// UpdateManager state: the status object, update_state.json, applying a
// verified manifest and the channel change, on real files in a temp folder.
#include "updater/update_manager.hpp"

#include "core/file_digest.hpp"
#include "core/log.hpp"
#include "updater/download_url.hpp"
#include "updater/errors.hpp"
#include "updater/manifest.hpp"
#include "updater/semver.hpp"
#include "updater/test_signer.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace velmora::updater {

// Puts the manager into states only the download and the hand-over reach.
class UpdateManagerTestAccess {
public:
    // Writes the field alone: nothing else in the status object changes and nothing is saved. A
    // test therefore first builds the rest of the state through accept() and then moves the
    // manager to the stage it needs, while no other thread uses it.
    static void set_status(UpdateManager& m, std::string status) { m._status = std::move(status); }
};

namespace {

namespace fs = std::filesystem;
using testing::TestSigner;
using velmora::testing::write_file;

// Keeps the message text of each record it receives and drops the rest of the record. The lock
// covers emit() only, so a test reads `messages` once the handler has been removed and no further
// record can arrive.
class CapturedLog : public LogHandler {
public:
    void emit(const LogRecord& record) override {
        std::lock_guard lock(mutex);
        messages.push_back(record.message);
    }
    std::mutex mutex;
    std::vector<std::string> messages;
};

using velmora::testing::read_file;

// Gives each test an empty data folder and its own signing key. A manager can be built on that
// folder in two ways: from `dir` directly, or from `settings`, in which case it finds the folder
// through VELMORA_DATA_DIR. Both ways lead to the same update_state.json, which is how a second
// manager in a test stands for a restart of the program.
class Manager : public ::testing::Test {
protected:
    // The process id keeps test processes that run side by side out of each other's folder. Tests
    // within one process share the name, which is why SetUp empties the folder first.
    fs::path dir = fs::path(::testing::TempDir()) / ("velmora_updater_" + std::to_string(::getpid()));
    TestSigner signer;
    config::Settings settings;

    void SetUp() override {
        // Leftovers of an aborted run under the same process id would otherwise be loaded as saved
        // state. A folder that does not exist is no error here.
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("VELMORA_DATA_DIR", dir.c_str(), 1);
        set_stderr_logging(false);
    }
    void TearDown() override {
        ::unsetenv("VELMORA_DATA_DIR");
        fs::remove_all(dir);
    }

    // The key belongs to this fixture's signer, so what signed_manifest() produces verifies. The
    // default version is older than the 9.x releases used below and resolves to the beta channel
    // when no channel is set. An empty version makes the manager fall back to the program's own.
    UpdateManagerOptions options(std::string current = "0.1.0-beta") {
        UpdateManagerOptions o;
        o.public_key = signer.public_raw();
        o.current_version = std::move(current);
        return o;
    }

    // A manifest as the server would send it, signed over its canonical bytes.
    JsonObject signed_manifest(const std::string& version, const std::string& sha256, std::int64_t size = 0,
                               const std::string& channel = "beta", std::string_view extra = "") {
        // `extra` is pasted in behind the update object, so it has to start with a comma, for
        // instance `,"requires_full_installer":false`. The file name in the URL has to follow the
        // same pattern as in put_installer(), or the manager would look for another file. A size
        // of 0 sets no expected size: a three-byte installer is still accepted under it.
        JsonObject m =
            parse(R"({"version":")" + version + R"(","channel":")" + channel +
                  R"(","min_required_version":"","published_at":"2024-06-01","notes_en":"Notes",)"
                  R"("notes_ru":"Заметки","assets3d_version":2,"update":{"url":"https://dl.example/)" +
                  "VelmoraStudio-" + version + R"(.exe","mirror_url":"","size_bytes":)" +
                  std::to_string(size) + R"(,"sha256":")" + sha256 + "\"}" + std::string(extra) + "}")
                .as_object();
        // Signing comes last because it covers the fields above. A test that changes a field
        // afterwards has to sign again, or accept() stops at its signature assertion.
        testing::sign_manifest(m, signer);
        return m;
    }

    // What the check does with a manifest that arrived.
    void accept(UpdateManager& manager, const JsonObject& received) {
        // The signature is checked on the object as received, before the schema check turns it
        // into normalised values. A failed assertion leaves only this helper, not the calling
        // test, which then goes on with a manager that has applied nothing.
        ASSERT_TRUE(verify_manifest_signature(received, signer.public_raw()));
        manager._apply_verified_manifest(validate_manifest_schema(received), received);
    }

    // An installer file for `version` in the downloads folder; returns its digest.
    std::string put_installer(const std::string& version, const std::string& content) {
        // The name is derived from the same URL and version as in signed_manifest(). That lets the
        // manager find the file when it applies the manifest and go straight to "ready", with no
        // download in the test.
        const fs::path path =
            dir / "downloads" /
            _safe_installer_filename("https://dl.example/VelmoraStudio-" + version + ".exe", version);
        write_file(path, content);
        return sha256_file(path);
    }

    Json saved() { return parse(read_file(dir / "update_state.json")); }
};

TEST_F(Manager, WithoutStateFileReportsTheUninitialisedStatus) {
    settings.update_channel = " Beta ";
    const UpdateManager manager(settings);
    // The settings are handed to both sides, so the untrimmed " Beta " has to come out the same
    // from the constructor and from the static function. Building a manager must also not create
    // the state file, as checked below.
    EXPECT_EQ(manager.status(), UpdateManager::uninitialized_status(&settings));
    EXPECT_EQ(manager.data_dir, dir);
    EXPECT_FALSE(fs::exists(dir / "update_state.json"));

    std::vector<std::string> keys;
    for (const auto& member : manager.status()) keys.emplace_back(member.key());
    // Vectors compare element by element, so this fixes the order of the keys as well as their
    // names. A new status field has to be added here at its exact position.
    EXPECT_EQ(keys, (std::vector<std::string>{"status",
                                              "current_version",
                                              "channel_mode",
                                              "resolved_channel",
                                              "available",
                                              "update_available",
                                              "update_required",
                                              "requires_full_installer",
                                              "min_required_version",
                                              "version",
                                              "published_at",
                                              "size_bytes",
                                              "downloaded_bytes",
                                              "progress",
                                              "speed_mbps",
                                              "notes_en",
                                              "notes_ru",
                                              "assets3d_version",
                                              "local_assets3d_version",
                                              "assets3d_update_available",
                                              "using_mirror",
                                              "installer_path",
                                              "checked_at",
                                              "error",
                                              "error_code",
                                              "silent_error"}));
}

// The mode is trimmed and lower-cased, so " Beta " becomes "beta". An unknown word such as
// "nightly", or no settings at all, becomes "auto". "auto" is then resolved from the running
// version: 1.0.0 gives "stable", while a version with a beta suffix gives "beta".
TEST_F(Manager, ChannelModeAndResolution) {
    config::Settings s;
    s.update_channel = " Beta ";
    EXPECT_EQ(UpdateManager::uninitialized_status(&s).at("channel_mode"), Json("beta"));
    s.update_channel = "nightly";
    EXPECT_EQ(UpdateManager::uninitialized_status(&s).at("channel_mode"), Json("auto"));
    EXPECT_EQ(UpdateManager::uninitialized_status().at("channel_mode"), Json("auto"));
    EXPECT_EQ(UpdateManager::uninitialized_status().at("resolved_channel"), Json("beta"));  // 0.1.0-beta

    settings.update_channel = "  BETA ";
    UpdateManager manager(settings, options("1.0.0"));
    EXPECT_EQ(manager._channel_mode(), "beta");
    settings.update_channel = "stable";  // read at every call
    EXPECT_EQ(manager._channel_mode(), "stable");
    // Unlike the setting, this argument is not normalised. "Beta" is taken for no channel and
    // falls through to the result for version 1.0.0, so callers have to pass the lower-case word.
    EXPECT_EQ(manager._resolved_channel(std::string("Beta")), "stable");  // not an exact channel word
    EXPECT_EQ(manager._resolved_channel(std::string("beta")), "beta");
    EXPECT_EQ(manager._resolved_channel(std::string("auto")), "stable");
    EXPECT_EQ(UpdateManager(dir, options()).status().at("channel_mode"), Json("auto"));
}

TEST_F(Manager, UpdateUrlOverrideAndVersionDefault) {
    UpdateManagerOptions o = options("");
    o.update_url = "  https://u.example/base// ";
    const UpdateManager manager(dir, o);
    EXPECT_EQ(manager._effective_update_url(), "https://u.example/base");
    EXPECT_EQ(manager.current_version, __version__);
    o.update_url = "";
    EXPECT_EQ(UpdateManager(dir, o)._effective_update_url(), resolve_update_url());
}

TEST_F(Manager, StateFileThatIsNoObjectLoadsNothingAndStaysAsItIs) {
    // An array, plain text, an object behind a byte order mark and an object cut off before its
    // closing brace. The last one shows that no value is picked from a half-written file: the 5
    // does not reach the status.
    for (const std::string content :
         {"[1, 2]", "not json", "\xef\xbb\xbf{}", "{\"local_assets3d_version\": 5"}) {
        write_file(dir / "update_state.json", content);
        const UpdateManager manager(dir, options());
        // The whole object is compared, current_version included, so this holds only while the
        // default version in options() equals the program's own. The same goes for the other
        // comparisons with uninitialized_status() that pass no settings.
        EXPECT_EQ(manager.status(), UpdateManager::uninitialized_status()) << content;
        EXPECT_EQ(read_file(dir / "update_state.json"), content);
    }
}

struct AssetsCase {
    std::string name, state;
    std::int64_t expected;
};
// Manager already derives from the gtest base class, so only the parameter interface is added.
// TestWithParam would bring in that base a second time.
class LocalAssets : public Manager, public ::testing::WithParamInterface<AssetsCase> {};

// A rejected value falls back to 1, while 0 is a valid version and stays 0. The older key
// assets3d_version is read only when the newer one is absent. Presence decides, not usefulness: a
// newer key holding null hides the 3 in the older one, and the result is 1.
TEST_P(LocalAssets, AcceptsOnlyNonNegativeIntegers) {
    write_file(dir / "update_state.json", GetParam().state);
    const UpdateManager manager(dir, options());
    EXPECT_EQ(manager.status().at("local_assets3d_version"), Json(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Manager, LocalAssets,
                         ::testing::Values(AssetsCase{"negative", R"({"local_assets3d_version":-1})", 1},
                                           AssetsCase{"fraction", R"({"local_assets3d_version":2.5})", 1},
                                           AssetsCase{"boolean", R"({"local_assets3d_version":true})", 1},
                                           AssetsCase{"zero", R"({"local_assets3d_version":0})", 0},
                                           AssetsCase{"older_key", R"({"assets3d_version":3})", 3},
                                           AssetsCase{
                                               "null_hides_older_key",
                                               R"({"local_assets3d_version":null,"assets3d_version":3})", 1}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Manager, StateFileRoundTripRestoresReady) {
    const std::string digest = put_installer("9.0.0", "installer bytes");
    // 15 is the length of "installer bytes". Size and digest both match the file, so applying the
    // manifest finds the installer in place.
    const JsonObject received = signed_manifest("9.0.0", digest, 15);
    {
        UpdateManager manager(settings, options());
        accept(manager, received);
        EXPECT_EQ(manager.status().at("status"), Json("ready"));
    }
    const Json state = saved();
    std::vector<std::string> keys;
    for (const auto& member : state.as_object()) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"local_assets3d_version", "last_check_at", "last_manifest",
                                              "downloaded_version", "downloaded_path", "downloaded_sha256"}));
    // The file holds the received object, signature included, and not the normalised one. The next
    // start needs exactly these fields to verify it again.
    EXPECT_EQ(state.at("last_manifest"), Json(received));
    EXPECT_EQ(state.at("downloaded_version"), Json("9.0.0"));
    EXPECT_EQ(state.at("downloaded_sha256"), Json(digest));
    EXPECT_NE(read_file(dir / "update_state.json").find("Заметки"), std::string::npos);  // non-ASCII kept

    const UpdateManager restarted(settings, options());
    const JsonObject s = restarted.status();
    EXPECT_EQ(s.at("status"), Json("ready"));
    EXPECT_EQ(s.at("version"), Json("9.0.0"));
    EXPECT_EQ(s.at("installer_path"), state.at("downloaded_path"));
    EXPECT_EQ(s.at("progress"), Json(1.0));
    EXPECT_EQ(s.at("downloaded_bytes"), Json(15));
    EXPECT_EQ(s.at("size_bytes"), Json(15));
    EXPECT_EQ(s.at("available"), Json(true));
    EXPECT_EQ(s.at("notes_ru"), Json("Заметки"));
    // The manifest offers version 2 of the assets, and the state holds the default of 1.
    EXPECT_EQ(s.at("assets3d_update_available"), Json(true));
}

// An integer in the file comes back as the number 1700000000.0. The same digits as a string are
// not converted, and the field stays null.
TEST_F(Manager, CheckedAtIsRestoredFromANumber) {
    write_file(dir / "update_state.json", R"({"last_check_at": 1700000000})");
    EXPECT_EQ(UpdateManager(dir, options()).status().at("checked_at"), Json(1700000000.0));
    write_file(dir / "update_state.json", R"({"last_check_at": "1700000000"})");
    EXPECT_EQ(UpdateManager(dir, options()).status().at("checked_at"), Json(nullptr));
}

// The manifest is stored as it was signed, so one the schema check had to
// normalise (upper-case digest, optional fields missing) verifies again.
TEST_F(Manager, ManifestThatNeededNormalisingSurvivesARestart) {
    const std::string digest = put_installer("9.0.0", "abc");
    std::string upper = digest;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The version carries a leading space and the digest is in upper case, and both are changed by
    // the schema check. If the normalised form were saved, its bytes would differ from the signed
    // ones and the manifest would be dropped at the next start.
    JsonObject received = parse(R"({"version":" 9.0.0","channel":"beta","update":{"url":"https://dl.example/)"
                                R"(VelmoraStudio-9.0.0.exe","sha256":")" +
                                upper + R"("}})")
                              .as_object();
    testing::sign_manifest(received, signer);
    {
        UpdateManager manager(dir, options());
        accept(manager, received);
        EXPECT_EQ(manager.status().at("status"), Json("ready"));
    }
    const UpdateManager restarted(dir, options());
    EXPECT_EQ(restarted.status().at("version"), Json("9.0.0"));
    EXPECT_EQ(restarted.status().at("status"), Json("ready"));
}

TEST_F(Manager, StoredManifestThatNoLongerVerifiesIsIgnoredSilently) {
    const std::string digest = put_installer("9.0.0", "abc");
    {
        UpdateManager manager(dir, options());
        accept(manager, signed_manifest("9.0.0", digest));
    }
    JsonObject state = saved().as_object();
    // The edit is not signed again, so the signature no longer fits. The saved path and digest of
    // the installer are still in the file, yet the status equals the untouched one: a download is
    // not restored without its manifest, and no error is shown.
    state["last_manifest"].as_object()["version"] = "9.9.9";
    write_file(dir / "update_state.json", dumps(state));
    const UpdateManager restarted(dir, options());
    EXPECT_EQ(restarted.status(), UpdateManager::uninitialized_status());

    // Another key did not sign it either.
    write_file(dir / "update_state.json", dumps(Json{{"last_manifest", signed_manifest("9.0.0", digest)}}));
    UpdateManagerOptions other = options();
    other.public_key = TestSigner().public_raw();
    EXPECT_EQ(UpdateManager(dir, other).status().at("version"), Json(nullptr));
}

// The channel setting does not filter what is loaded at the start: a beta manifest is shown while
// the resolved channel is "stable". The made-up digest has the 64 hex digits of a SHA-256 but
// matches no file, so the status stays at "available".
TEST_F(Manager, StoredManifestOfTheOtherChannelIsRestored) {
    settings.update_channel = "stable";
    write_file(dir / "update_state.json",
               dumps(Json{{"last_manifest", signed_manifest("9.0.0", std::string(64, 'b'), 0, "beta")}}));
    const UpdateManager manager(settings, options());
    EXPECT_EQ(manager.status().at("version"), Json("9.0.0"));
    EXPECT_EQ(manager.status().at("status"), Json("available"));
    EXPECT_EQ(manager.status().at("resolved_channel"), Json("stable"));
}

TEST_F(Manager, InstallerThatVanishedOrChangedIsNotRestored) {
    const std::string digest = put_installer("9.0.0", "abc");
    {
        UpdateManager manager(dir, options());
        accept(manager, signed_manifest("9.0.0", digest));
    }
    const fs::path installer = saved().at("downloaded_path").as_string().c_str();
    // The file keeps its name and the manifest states no size, so only hashing the content again
    // at the start can tell the change. The update itself is still offered; it just has to be
    // downloaded again.
    write_file(installer, "tampered");
    EXPECT_EQ(UpdateManager(dir, options()).status().at("status"), Json("available"));
    fs::remove(installer);
    const JsonObject s = UpdateManager(dir, options()).status();
    EXPECT_EQ(s.at("status"), Json("available"));
    EXPECT_EQ(s.at("installer_path"), Json(nullptr));
}

// The running version now equals the one in the manifest, so the status is "up_to_date" although a
// matching installer is on disk. Its path stays both in the status and in the saved state.
TEST_F(Manager, InstalledUpdateKeepsItsVerifiedInstallerWhileUpToDate) {
    const std::string digest = put_installer("9.0.0", "abc");
    {
        UpdateManager manager(dir, options());
        accept(manager, signed_manifest("9.0.0", digest));
    }
    const JsonObject s = UpdateManager(dir, options("9.0.0")).status();
    EXPECT_EQ(s.at("status"), Json("up_to_date"));
    EXPECT_EQ(s.at("installer_path"), saved().at("downloaded_path"));
    EXPECT_EQ(s.at("progress"), Json(1.0));
}

TEST_F(Manager, ReapplyingKeepsTheDownloadAndANewReleaseClearsIt) {
    const std::string digest = put_installer("9.0.0", "abc");
    UpdateManager manager(dir, options());
    const JsonObject first = signed_manifest("9.0.0", digest, 3);
    accept(manager, first);
    ASSERT_EQ(manager.status().at("status"), Json("ready"));
    // With the file gone, a new lookup would yield "available". Getting "ready" shows that
    // applying the same manifest again carries the known download over. The file is checked when
    // it is first taken and at a start.
    fs::remove_all(dir / "downloads");  // kept from the state, not looked up again
    accept(manager, first);
    EXPECT_EQ(manager.status().at("status"), Json("ready"));
    EXPECT_EQ(manager.status().at("downloaded_bytes"), Json(3));

    // The digest is the same as before, so an equal digest alone does not keep a download. The new
    // release resets path, byte count and progress, and the saved path is cleared with them.
    accept(manager, signed_manifest("9.1.0", digest, 3));
    const JsonObject s = manager.status();
    EXPECT_EQ(s.at("status"), Json("available"));
    EXPECT_EQ(s.at("installer_path"), Json(nullptr));
    EXPECT_EQ(s.at("downloaded_bytes"), Json(0));
    EXPECT_EQ(s.at("progress"), Json(nullptr));
    EXPECT_EQ(saved().at("downloaded_path"), Json(nullptr));
}

// The digest fits, but the file has 3 bytes and the manifest says 4. A stated size other than 0
// has to match too before a file found in the folder is taken.
TEST_F(Manager, CandidateOfAnotherSizeIsNotTaken) {
    const std::string digest = put_installer("9.0.0", "abc");
    UpdateManager manager(dir, options());
    accept(manager, signed_manifest("9.0.0", digest, 4));
    EXPECT_EQ(manager.status().at("status"), Json("available"));
    EXPECT_EQ(manager.status().at("size_bytes"), Json(4));
}

TEST_F(Manager, MinimumAboveTheRunningVersionRequiresTheFullInstaller) {
    UpdateManager manager(dir, options("0.1.0-beta"));
    JsonObject m = signed_manifest("9.0.0", std::string(64, 'c'));
    // 0.2.0 is above the running 0.1.0-beta, which makes the update required. That also overrides
    // the manifest's own requires_full_installer, set to false here on purpose.
    m["min_required_version"] = "0.2.0";
    m["requires_full_installer"] = false;
    testing::sign_manifest(m, signer);
    accept(manager, m);
    EXPECT_EQ(manager.status().at("update_required"), Json(true));
    EXPECT_EQ(manager.status().at("requires_full_installer"), Json(true));
    EXPECT_EQ(manager.status().at("min_required_version"), Json("0.2.0"));
}

// The accepted manifest is the baseline, and only a strictly older version on the same channel is
// refused: 9.0.0 after 9.1.0 throws, 9.1.0 with another digest passes, and 1.0.0 from "stable"
// passes. A refusal leaves the accepted version in place.
TEST_F(Manager, OlderManifestOnTheSameChannelIsRefusedAsRollback) {
    UpdateManager manager(dir, options());
    accept(manager, signed_manifest("9.1.0", std::string(64, 'd')));
    try {
        accept(manager, signed_manifest("9.0.0", std::string(64, 'e')));
        ADD_FAILURE() << "rollback accepted";
    } catch (const UpdateManifestError& e) {
        EXPECT_EQ(e.code, "rollback");
        EXPECT_STREQ(e.what(), "Manifest version '9.0.0' is older than the accepted version '9.1.0'");
    }
    EXPECT_EQ(manager.status().at("version"), Json("9.1.0"));
    // The refusal survives a restart, since the accepted manifest does.
    UpdateManager restarted(dir, options());
    EXPECT_THROW(accept(restarted, signed_manifest("9.0.0", std::string(64, 'e'))), UpdateManifestError);
    // The same version again, or another channel's older release, is taken.
    EXPECT_NO_THROW(accept(restarted, signed_manifest("9.1.0", std::string(64, 'f'))));
    EXPECT_NO_THROW(accept(restarted, signed_manifest("1.0.0", std::string(64, 'f'), 0, "stable")));
}

// The manifest is dropped in memory and in the file at once, whatever the status. The status word
// follows only when no download is running: "downloading" stays, "available" becomes "idle".
TEST_F(Manager, ChannelChangeForgetsTheManifestButNotARunningDownload) {
    UpdateManager manager(dir, options());
    accept(manager, signed_manifest("9.0.0", std::string(64, 'a')));
    UpdateManagerTestAccess::set_status(manager, "downloading");
    manager.on_channel_changed();
    JsonObject s = manager.status();
    EXPECT_EQ(s.at("status"), Json("downloading"));
    EXPECT_EQ(s.at("version"), Json(nullptr));
    EXPECT_EQ(s.at("available"), Json(false));
    EXPECT_EQ(saved().at("last_manifest"), Json(nullptr));

    UpdateManagerTestAccess::set_status(manager, "available");
    manager.on_channel_changed();
    EXPECT_EQ(manager.status().at("status"), Json("idle"));
    // A manifest older than the forgotten one is no rollback on the new channel.
    EXPECT_NO_THROW(accept(manager, signed_manifest("1.0.0", std::string(64, 'a'))));
}

// Negative numbers become 0 and fractions are cut off, so 7.9 is stored as 7. The flag for new
// assets is recomputed against the manifest's version 2: true for 0, false for 7. A text throws
// before anything is changed, so the 7 remains.
TEST_F(Manager, LocalAssetsVersionIsClampedAndSaved) {
    UpdateManager manager(dir, options());
    accept(manager, signed_manifest("9.0.0", std::string(64, 'a')));
    manager.set_local_assets3d_version(Json(-5));
    EXPECT_EQ(manager.status().at("local_assets3d_version"), Json(0));
    EXPECT_EQ(saved().at("local_assets3d_version"), Json(0));
    EXPECT_EQ(manager.status().at("assets3d_update_available"), Json(true));
    manager.set_local_assets3d_version(Json(7.9));
    EXPECT_EQ(manager.status().at("local_assets3d_version"), Json(7));
    EXPECT_EQ(manager.status().at("assets3d_update_available"), Json(false));
    EXPECT_THROW(manager.set_local_assets3d_version(Json("seven")), ValueError);
    EXPECT_EQ(manager.status().at("local_assets3d_version"), Json(7));
}

TEST_F(Manager, FailedSaveIsLoggedAndLeavesTheStateInMemory) {
    // A regular file stands where the data folder's parent should be, so creating the folder fails
    // whatever rights the test runs with.
    const fs::path blocked = dir / "file_in_the_way";
    write_file(blocked, "x");
    auto log = std::make_shared<CapturedLog>();
    add_log_handler("velmora.updater", log);
    UpdateManager manager(blocked / "data", options());
    accept(manager, signed_manifest("9.0.0", std::string(64, 'a')));
    // Removed before the messages are read, and so that the handler does not stay registered for
    // later tests.
    remove_log_handler(log);
    EXPECT_EQ(manager.status().at("version"), Json("9.0.0"));
    ASSERT_EQ(log->messages.size(), 1u);
    // A search limited to position 0 is a test for the prefix. The text after it describes the
    // system error and differs between platforms.
    EXPECT_EQ(log->messages[0].rfind("Could not persist update_state.json: ", 0), 0u) << log->messages[0];
}

}  // namespace
}  // namespace velmora::updater
