// update_state.json: read once when a manager is built, rewritten whole at
// every save (the launcher's manager and the server's share the file; the
// last writer wins).
#include "updater/update_manager.hpp"

#include "core/atomic_write.hpp"
#include "core/log.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "updater/errors.hpp"
#include "core/file_digest.hpp"
#include "updater/manifest.hpp"
#include "updater/update_manager_detail.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace velmora::updater {

namespace fs = std::filesystem;

namespace {

// The state file is small; anything larger is not ours and is not read.
constexpr std::uintmax_t MAX_STATE_FILE_BYTES = 16u << 20;

const Logger& log() {
    static const Logger logger = get_logger("velmora.updater");
    return logger;
}

// Yields nothing when the size can't be read, exceeds the limit, or the open or read fails. The
// size is checked before opening, so an oversized file is never loaded into memory.
std::optional<std::string> read_small_file(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > MAX_STATE_FILE_BYTES) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// Python's str(x or ""): the member as text, "" when absent or empty.
std::string loose_text(const JsonObject& obj, std::string_view key) {
    const Json* v = obj.if_contains(key);
    return v && truthy(*v) ? py_str(*v) : std::string();
}

}  // namespace

// Restores fields in dependency order: the installer is accepted only against the manifest
// restored just before it. A missing, unreadable or unparsable file, or one whose top level is not
// an object, returns before any field is touched.
void UpdateManager::_load_state() {
    std::error_code ec;
    if (!fs::is_regular_file(state_file, ec)) return;
    const auto text = read_small_file(state_file);
    if (!text) return;
    Json parsed;
    try {
        parsed = parse(*text);
    } catch (const JsonError&) {
        return;
    }
    if (!parsed.is_object()) return;
    const JsonObject& data = parsed.get_object();

    // The first key wins whenever it is present, even holding null; the second is consulted only
    // when the first is absent. With neither, the version becomes 1; a negative or non-integer
    // value leaves the field as it was.
    const Json* assets = data.contains("local_assets3d_version") ? data.if_contains("local_assets3d_version")
                                                                 : data.if_contains("assets3d_version");
    if (!assets) {
        _local_assets3d_version = 1;
    } else if (assets->is_int64() && assets->get_int64() >= 0) {
        _local_assets3d_version = assets->get_int64();
    }

    if (const Json* checked = data.if_contains("last_check_at"); checked && is_number(*checked, false)) {
        _checked_at = *as_double(*checked);
    }

    // The signature is checked again on every load, so a stored manifest that no longer matches
    // the key is ignored.
    if (const Json* last = data.if_contains("last_manifest");
        last && last->is_object() && verify_manifest_signature(*last, _public_key)) {
        try {
            _apply_verified_manifest(validate_manifest_schema(*last), last->get_object(), false);
        } catch (const UpdateManifestError&) {
            // Both are cleared together, so the installer step below stops at its manifest check
            // and a later save writes null for the manifest.
            _manifest.reset();
            _manifest_received.reset();
        }
    }

    const Json* path_value = data.if_contains("downloaded_path");
    const std::string path =
        path_value && path_value->is_string() ? std::string(path_value->get_string()) : "";
    // Lower-cased because the digest is compared as exact text, with the manifest's and with the
    // file's own. A null written by a save reads as empty here.
    const std::string digest = py_lower(py_strip(loose_text(data, "downloaded_sha256")));
    const std::string version = py_strip(loose_text(data, "downloaded_version"));
    if (path.empty() || !_manifest) return;
    const JsonObject* u = _update_object();
    if (version != detail::text_member(&*_manifest, "version") || digest != detail::text_member(u, "sha256"))
        return;
    try {
        // Hashes the whole installer, so loading blocks for as long as that takes.
        if (!fs::is_regular_file(path) || sha256_file(path) != digest) return;
        // Read before any field is set: if it throws, none of the installer fields has changed.
        const auto size = static_cast<std::int64_t>(fs::file_size(path));
        _installer_path = fs::path(path);
        _downloaded_bytes = size;
        const std::int64_t manifest_size = detail::count_of(u ? u->if_contains("size_bytes") : nullptr);
        // With no size in the manifest, the file's own is used: a 500-byte file then gives 500 of
        // 500.
        _total_bytes = manifest_size != 0 ? manifest_size : size;
        _progress = 1.0;
        if (_available) _status = "ready";
    } catch (const fs::filesystem_error&) {
        // The installer stays unknown; its file is left where it is.
    }
}

JsonObject UpdateManager::_state_record() const {
    const bool with_installer = _manifest && _installer_path;
    JsonObject state;
    state["local_assets3d_version"] = _local_assets3d_version;
    state["last_check_at"] = _checked_at ? Json(*_checked_at) : Json(nullptr);
    // The received form is stored because loading verifies the signature on this very object.
    state["last_manifest"] = _manifest_received ? Json(*_manifest_received) : Json(nullptr);
    state["downloaded_version"] =
        with_installer ? Json(detail::text_member(&*_manifest, "version")) : Json(nullptr);
    // Written even without a manifest, while version and digest are then null.
    state["downloaded_path"] = _installer_path ? Json(_installer_path->string()) : Json(nullptr);
    state["downloaded_sha256"] =
        with_installer ? Json(detail::text_member(_update_object(), "sha256")) : Json(nullptr);
    return state;
}

// Works from its arguments alone. File system errors are logged rather than thrown, so a failed
// save does not stop the caller.
void UpdateManager::_write_state(const fs::path& data_dir, const fs::path& state_file, const JsonObject& state) {
    try {
        fs::create_directories(data_dir);
        JsonWriteOptions opts;
        opts.ensure_ascii = false;
        opts.indent = 2;
        atomic_write_json(state_file, state, opts);
    } catch (const std::system_error& e) {
        log().warning("Could not persist update_state.json: " + std::string(e.what()));
    }
}

void UpdateManager::_save_state() {
    _write_state(data_dir, state_file, _state_record());
}

}  // namespace velmora::updater
