// The updater's one stateful object: what the last check learned (the
// verified manifest and what follows from it for the running version), the
// installer download's progress and the verified installer on disk. The part
// that must survive a restart lives in update_state.json in the data folder;
// everything is reported as the 26-key update status object.
#pragma once

#include "config/settings.hpp"
#include "core/json.hpp"
#include "core/version.hpp"
#include "net/async_sync.hpp"
#include "net/task.hpp"
#include "updater/ed25519.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::net {
class HttpClient;
class HttpStream;
}  // namespace velmora::net
namespace velmora::updater::detail {
struct InstallerCheck;
}

namespace velmora::updater {

struct UpdateManagerOptions {
    // The update-signing key; nothing means the build's key.
    PublicKeyInput public_key;
    // A base address of the update server that replaces the configured one.
    std::optional<std::string> update_url;
    // The running version; empty means the program's version.
    std::string current_version = std::string(__version__);
};

// The three switches of a silent installation: show only the progress
// window, close the applications that hold files to be replaced, start them
// again afterwards.
inline const std::vector<std::string> _SILENT_INSTALLER_ARGS = {"/SILENT", "/CLOSEAPPLICATIONS",
                                                                "/RESTARTAPPLICATIONS"};

struct CheckOptions {
    // Changes only how an unreachable server is reported.
    bool force = false;
    // A channel mode for this one check, used only when exactly "auto",
    // "beta" or "stable".
    std::optional<std::string> channel;
    // Takes the place of the configured mode (normalised); wins over `channel`.
    std::optional<std::string> channel_setting;
};

// Called with the status while a download runs (at most every 0.25 s) and
// when the transfer ends; runs on the loop and must not block.
using DownloadProgressFn = std::function<void(const JsonObject& status)>;

// How the installer is started: detached in a session of its own, standard
// streams on the null device, no descriptors inherited.
struct InstallerStartOptions {
    std::filesystem::path cwd;  // the installer's own folder
    bool new_session = true;
    bool null_stdio = true;
};
// Starts the command line (program first) and returns the process id.
using PopenFn =
    std::function<int(const std::vector<std::string>& argv, const InstallerStartOptions& options)>;

struct ApplyOptions {
    // Queues an event for every page; never waits.
    std::function<void(Json)> broadcast_fn;
    std::function<boost::asio::awaitable<void>()> stop_comfy_fn;
    std::function<boost::asio::awaitable<void>()> shutdown_fn;
    bool spawn = true;
    double freeze_wait_sec = 0.8;
    PopenFn popen_fn;
};

// A verified installer found on disk for a manifest: computed off the loop.
struct InstallerProbe {
    std::filesystem::path path;
    std::int64_t size = 0;
};

class UpdateManager {
public:
    // Reads the channel mode from `settings` at every use, so the record must
    // outlive the manager (the server and the launcher pass their one running
    // record). Reads update_state.json; creates and writes nothing.
    explicit UpdateManager(const config::Settings& settings, UpdateManagerOptions options = {});
    UpdateManager(config::Settings&&, UpdateManagerOptions = {}) = delete;
    explicit UpdateManager(const std::filesystem::path& data_dir, UpdateManagerOptions options = {});

    // A fresh status record; never fails.
    JsonObject status() const;
    // The status of a manager that knows nothing; reads no file.
    static JsonObject uninitialized_status(const config::Settings* settings = nullptr);

    // Forgets the manifest and everything derived from it, then saves. A running
    // download keeps its status.
    void on_channel_changed();
    // Stores max(0, int(version)) and saves; throws ValueError for a value that
    // is not convertible to an integer.
    void set_local_assets3d_version(const Json& version);

    // Takes over a manifest whose signature verified: `manifest` is what
    // validate_manifest_schema returned, `received` the manifest as it was
    // signed (stored in update_state.json, so that it verifies again at the next
    // start). Throws UpdateManifestError("rollback", ...) and changes nothing
    // when the manifest in force is on the same channel and has a higher version.
    void _apply_verified_manifest(const JsonObject& manifest, const JsonObject& received, bool save = true);
    // As above with the installer lookup already done (probe_installer): the
    // check hashes on the worker pool, not on the loop.
    void _apply_verified_manifest(const JsonObject& manifest, const JsonObject& received, bool save,
                                  const std::optional<InstallerProbe>& probe);
    // The installer of `manifest` in downloads_dir when its size and SHA-256
    // match; blocking (hashes the file), touches no field.
    std::optional<InstallerProbe> probe_installer(const JsonObject& manifest) const;

    // Asks the update server for the manifest of the channel and applies
    // it; every failure of the server, the network or the manifest ends in
    // the status, which is returned. Checks run one after the other.
    boost::asio::awaitable<JsonObject> check(net::HttpClient& http, CheckOptions options = {});
    boost::asio::awaitable<JsonObject> check_for_updates(net::HttpClient& http, CheckOptions options = {}) {
        return check(http, std::move(options));
    }

    // Starts the installer download as a background task on the calling
    // loop unless one runs or a ready installer re-verifies; throws
    // ValueError when no verified newer manifest is held.
    boost::asio::awaitable<JsonObject> start_download(net::HttpClient& http,
                                                      DownloadProgressFn on_progress = {});
    // The download itself: primary then mirror, resume, size and SHA-256.
    boost::asio::awaitable<JsonObject> download(net::HttpClient& http, DownloadProgressFn on_progress = {});
    boost::asio::awaitable<JsonObject> download_update(net::HttpClient& http,
                                                       DownloadProgressFn on_progress = {}) {
        return download(http, std::move(on_progress));
    }
    // Stops a running download (its partial file is kept) and waits for it.
    boost::asio::awaitable<JsonObject> cancel_download();
    // The installer's path after checking its presence, size and SHA-256
    // again; blocking. Throws NotFoundError, ValueError or
    // UpdateIntegrityError (the last two delete the file first).
    std::filesystem::path verify_ready_installer();

    // Starts the installer detached and returns its process id; never waits.
    int launch_installer(const std::filesystem::path& installer_path,
                         std::optional<std::vector<std::string>> args = std::nullopt,
                         const PopenFn& popen_fn = {}) const;
    // The hand-over: verify, "applying", freeze event, pause, engine stop,
    // installer start, shutdown. Returns {ok, installer_path, args, spawned}.
    boost::asio::awaitable<JsonObject> apply_update(ApplyOptions options);
    // Writes update_state.json; a failure is logged as a warning, never raised.
    void _save_state();
    // _save_state in two halves, so that the file (synced to disk) can be
    // written on the worker pool: the record, taken on the loop, and the write.
    JsonObject _state_record() const;
    static void _write_state(const std::filesystem::path& data_dir, const std::filesystem::path& state_file,
                             const JsonObject& state);

    std::string _channel_mode() const;
    std::string _resolved_channel(const std::optional<std::string>& explicit_channel = std::nullopt) const;
    std::string _effective_update_url() const;

    const config::Settings* settings;  // none for a manager built on a folder
    std::filesystem::path data_dir;
    std::filesystem::path downloads_dir;
    std::filesystem::path state_file;
    std::string current_version;

private:
    UpdateManager(const config::Settings* settings, const std::filesystem::path& data_dir,
                  UpdateManagerOptions options);
    void _load_state();
    // The "update" object of the manifest in force, or nullptr.
    const JsonObject* _update_object() const;
    boost::asio::awaitable<JsonObject> _check_unlocked(net::HttpClient& http, const CheckOptions& options);
    void _clear_manifest_fields();
    boost::asio::awaitable<void> _download_task_body(net::HttpClient& http, DownloadProgressFn on_progress);
    // verify_ready_installer in three steps, so that callers on the loop can
    // hash on the worker pool: what to check (throws for steps that need no
    // file), the file check (blocking, touches no field), and its outcome.
    detail::InstallerCheck _verify_plan() const;
    std::filesystem::path _verify_settle(const detail::InstallerCheck& check);
    boost::asio::awaitable<std::filesystem::path> _verify_ready_installer_async();
    // The statuses a cancelled run or cancel_download settle on.
    void _settle_after_cancel(bool with_ready_installer);

    // The steps of download (installer_download.cpp). An attempt is one
    // request to one address: it ends with the installer ready, with a
    // clean restart at the same address, or failed (the next address follows).
    struct InstallerTarget;
    enum class Attempt { ready, again, failed };
    struct DownloadFailure {
        std::string code = "download_failed";
        std::string message = "Update download failed";
    };
    InstallerTarget _installer_target() const;
    boost::asio::awaitable<Attempt> _download_attempt(net::HttpClient& http, const std::string& url,
                                                      const InstallerTarget& target, bool another_follows,
                                                      bool retried_clean, DownloadFailure& failure,
                                                      const DownloadProgressFn& on_progress);
    // The body into the partial file, resumed after `existing` bytes or from
    // the start; true when the source sent more than the installer's size.
    boost::asio::awaitable<bool> _transfer(net::HttpStream& stream, const InstallerTarget& target,
                                           std::int64_t existing, bool resume,
                                           const DownloadProgressFn& on_progress);
    boost::asio::awaitable<Attempt> _verify_part(const InstallerTarget& target, bool oversized,
                                                 bool may_retry, DownloadFailure& failure);
    boost::asio::awaitable<void> _finish_ready(const InstallerTarget& target, std::int64_t size);
    // The state file is synced to disk, which can wait for the installer's
    // own data to reach it: written on the worker pool.
    boost::asio::awaitable<void> _save_state_off_loop();

    PublicKeyInput _public_key;
    std::optional<std::string> _update_url_override;
    std::string _status = "idle";
    std::optional<JsonObject> _manifest;           // normalised
    std::optional<JsonObject> _manifest_received;  // as signed; what is saved
    bool _available = false;
    bool _update_required = false;
    bool _requires_full_installer = false;
    std::int64_t _downloaded_bytes = 0;
    std::int64_t _total_bytes = 0;
    std::optional<double> _progress;
    std::optional<double> _speed_mbps;
    bool _using_mirror = false;
    std::optional<std::filesystem::path> _installer_path;
    std::optional<double> _checked_at;
    std::optional<std::string> _error;
    std::string _error_code;
    bool _error_silent = false;
    std::int64_t _local_assets3d_version = 1;
    net::AsyncMutex _download_lock;
    net::Task _download_task;
    bool _cancel_requested = false;
    // start_download is re-verifying a ready installer: a second call starts nothing.
    bool _start_pending = false;
    // Checks run one at a time, in the order they were asked for.
    net::AsyncMutex _check_lock;
    // A hand-over is under way: a second one is refused.
    bool _applying = false;

    friend class UpdateManagerTestAccess;
};

// The API description's schema of UpdateManager::status().
Json update_status_schema();

}  // namespace velmora::updater
