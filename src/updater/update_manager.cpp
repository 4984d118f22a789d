/*
 * Turns a verified manifest into the manager's state: whether an update is available or required,
 * whether its installer is already on disk, and which status follows. The manifest goes through a
 * rollback check, then replaces the one in force, and the version, size and installer fields are
 * derived from it again. Hashing a candidate installer is a separate const step, so a caller can
 * run it elsewhere and pass the result in. The rest settles the channel mode and the server
 * address from overrides and settings, and clears what was learned when the channel changes.
 */
#include "updater/update_manager.hpp"

#include "core/py.hpp"
#include "core/text.hpp"
#include "updater/download_url.hpp"
#include "updater/errors.hpp"
#include "core/file_digest.hpp"
#include "updater/semver.hpp"
#include "updater/update_manager_detail.hpp"

#include <system_error>

namespace velmora::updater {

namespace fs = std::filesystem;

namespace detail {

// " Beta " gives "beta"; null settings, an empty text or an unknown word all give "auto".
std::string channel_mode_of(const config::Settings* settings) {
    const std::string mode = py_lower(py_strip(settings ? settings->update_channel : std::string()));
    if (mode == "auto" || mode == "beta" || mode == "stable") return mode;
    return "auto";
}

// A missing or non-integer value counts as 0, which probe_installer takes as "size not stated".
// Unsigned values above INT64_MAX are clamped, since a plain cast would turn them negative.
std::int64_t count_of(const Json* v) {
    if (!v) return 0;
    if (v->is_uint64()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v->get_uint64(), INT64_MAX));
    if (v->is_int64()) return v->get_int64();
    return 0;
}

// Absent, non-string and empty members all come back as "", so callers cannot tell them apart.
std::string text_member(const JsonObject* obj, std::string_view key) {
    if (!obj) return {};
    const Json* v = obj->if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace detail

UpdateManager::UpdateManager(const config::Settings& settings, UpdateManagerOptions options)
    : UpdateManager(&settings, settings.data_dir(), std::move(options)) {}

UpdateManager::UpdateManager(const fs::path& data_dir, UpdateManagerOptions options)
    : UpdateManager(nullptr, data_dir, std::move(options)) {}

UpdateManager::UpdateManager(const config::Settings* settings_record, const fs::path& folder,
                             UpdateManagerOptions options)
    : settings(settings_record),
      data_dir(folder),
      downloads_dir(folder / "downloads"),
      state_file(folder / "update_state.json"),
      current_version(options.current_version.empty() ? std::string(__version__) : options.current_version),
      _public_key(std::move(options.public_key)) {
    if (options.update_url) {
        std::string url = py_strip(*options.update_url);
        while (!url.empty() && url.back() == '/') url.pop_back();
        _update_url_override = std::move(url);
    }
    _load_state();
}

// The pointer reaches into _manifest and is dead once that is reset or assigned.
const JsonObject* UpdateManager::_update_object() const {
    if (!_manifest) return nullptr;
    const Json* u = _manifest->if_contains("update");
    return u && u->is_object() ? &u->get_object() : nullptr;
}

std::string UpdateManager::_channel_mode() const {
    return detail::channel_mode_of(settings);
}

// The explicit channel must match exactly: "Beta" is ignored here and the configured mode decides.
std::string UpdateManager::_resolved_channel(const std::optional<std::string>& explicit_channel) const {
    const bool exact = explicit_channel && (*explicit_channel == "auto" || *explicit_channel == "beta" ||
                                            *explicit_channel == "stable");
    return resolve_update_channel(exact ? *explicit_channel : _channel_mode(), current_version);
}

std::string UpdateManager::_effective_update_url() const {
    // An override of only blanks or slashes was trimmed to empty and counts as none.
    if (_update_url_override && !_update_url_override->empty()) return *_update_url_override;
    return resolve_update_url();
}

void UpdateManager::_apply_verified_manifest(const JsonObject& manifest, const JsonObject& received,
                                             bool save) {
    const std::string version = detail::text_member(&manifest, "version");
    std::optional<InstallerProbe> probe;
    // Hashes the installer on the calling thread, and only when the manifest is newer than the
    // running version.
    if (is_newer_version(version, current_version)) probe = probe_installer(manifest);
    _apply_verified_manifest(manifest, received, save, probe);
}

std::optional<InstallerProbe> UpdateManager::probe_installer(const JsonObject& manifest) const {
    const Json* update = manifest.if_contains("update");
    const JsonObject* u = update && update->is_object() ? &update->get_object() : nullptr;
    const std::int64_t expected_size = detail::count_of(u ? u->if_contains("size_bytes") : nullptr);
    const fs::path candidate = downloads_dir / _safe_installer_filename(detail::text_member(u, "url"),
                                                                        detail::text_member(&manifest, "version"));
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) return std::nullopt;
    const auto size = fs::file_size(candidate, ec);
    // Comparing sizes first spares hashing a file of the wrong length. An expected size of 0 skips
    // the comparison and leaves the decision to the digest.
    if (ec || (expected_size != 0 && size != static_cast<std::uintmax_t>(expected_size))) return std::nullopt;
    try {
        if (sha256_file(candidate) != detail::text_member(u, "sha256")) return std::nullopt;
    } catch (const fs::filesystem_error&) {
        // An unreadable candidate is simply not taken over.
        return std::nullopt;
    }
    return InstallerProbe{candidate, static_cast<std::int64_t>(size)};
}

void UpdateManager::_apply_verified_manifest(const JsonObject& manifest, const JsonObject& received, bool save,
                                             const std::optional<InstallerProbe>& probe) {
    const std::string new_version = detail::text_member(&manifest, "version");
    const Json* new_update = manifest.if_contains("update");
    const JsonObject* u = new_update && new_update->is_object() ? &new_update->get_object() : nullptr;
    const std::string new_digest = detail::text_member(u, "sha256");

    // Rollback protection: a validly signed but older manifest on the same
    // channel is a replay of an earlier release statement.
    if (_manifest &&
        detail::text_member(&*_manifest, "channel") == detail::text_member(&manifest, "channel")) {
        const std::string accepted = detail::text_member(&*_manifest, "version");
        // Equal versions pass, so the same manifest can be applied again. With 1.4.0 accepted,
        // 1.3.9 compares as -1 and throws here, before any field has been assigned.
        if (compare_semver(new_version, accepted) < 0) {
            throw UpdateManifestError("rollback", "Manifest version " + repr_str(new_version) +
                                                      " is older than the accepted version " +
                                                      repr_str(accepted));
        }
    }

    // Has to be worked out before _manifest is replaced, because _update_object() reads the old
    // one. The same version with another sha256 is a different release.
    const bool same_release = _manifest && detail::text_member(&*_manifest, "version") == new_version &&
                              detail::text_member(_update_object(), "sha256") == new_digest;
    _manifest = manifest;
    _manifest_received = received;
    _available = is_newer_version(new_version, current_version);
    const std::string minimum = detail::text_member(&manifest, "min_required_version");
    // Running 1.2.0 with a minimum of 1.3.0 makes the update required, which in turn forces the
    // full installer below. An empty minimum requires nothing.
    _update_required = !minimum.empty() && is_version_below(current_version, minimum);
    const Json* full = manifest.if_contains("requires_full_installer");
    _requires_full_installer = (full && truthy(*full)) || _update_required;
    _total_bytes = detail::count_of(u ? u->if_contains("size_bytes") : nullptr);
    _error.reset();
    _error_code.clear();

    // Progress and installer path belong to one exact file, so they survive only a repeat of the
    // same release.
    if (!same_release) {
        _installer_path.reset();
        _downloaded_bytes = 0;
        _progress.reset();
        _speed_mbps.reset();
        _using_mirror = false;
    }

    if (_available) {
        if (probe) {
            _installer_path = probe->path;
            _downloaded_bytes = probe->size;
            _progress = 1.0;
        }
        // Without a probe result, a path kept from the same release still gives "ready".
        _status = _installer_path ? "ready" : "available";
    } else {
        // Also reached once the running version has caught up with the manifest; the installer is
        // then no longer offered, though its file is not deleted here.
        _status = "up_to_date";
        _installer_path.reset();
        _downloaded_bytes = 0;
        _progress.reset();
    }

    if (save) _save_state();
}

void UpdateManager::on_channel_changed() {
    // With no manifest held, the next one applied has no accepted version to be compared with, so
    // a lower version can be taken over.
    _manifest.reset();
    _manifest_received.reset();
    _available = _update_required = _requires_full_installer = false;
    _installer_path.reset();
    _downloaded_bytes = 0;
    _total_bytes = 0;
    _progress.reset();
    _speed_mbps.reset();
    _using_mirror = false;
    _error.reset();
    _error_code.clear();
    // These three statuses belong to an operation still under way, and _check_unlocked relies on
    // them to stay out of its way.
    if (_status != "downloading" && _status != "verifying" && _status != "applying") _status = "idle";
    _save_state();
}

void UpdateManager::set_local_assets3d_version(const Json& version) {
    // The conversion comes before the assignment, so a value that py_int rejects leaves both the
    // field and the state file unchanged. A value of -3 is stored as 0.
    _local_assets3d_version = std::max<std::int64_t>(0, py_int(version));
    _save_state();
}

}  // namespace velmora::updater
