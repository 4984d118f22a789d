// The updater's one stateful object: what the last check learned (the
// verified manifest and what follows from it for the running version), the
// installer download's progress and the verified installer on disk. The part
// that must survive a restart lives in update_state.json in the data folder;
// everything is reported as the 26-key update status object.
#pragma once

#include "config/settings.hpp"
#include "core/json.hpp"
#include "core/version.hpp"
#include "updater/ed25519.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::updater {

struct UpdateManagerOptions {
    // The update-signing key; nothing means the build's key.
    PublicKeyInput public_key;
    // A base address of the update server that replaces the configured one.
    std::optional<std::string> update_url;
    // The running version; empty means the program's version.
    std::string current_version = std::string(__version__);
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
    // Writes update_state.json; a failure is logged as a warning, never raised.
    void _save_state();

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

    friend class UpdateManagerTestAccess;
};

}  // namespace velmora::updater
