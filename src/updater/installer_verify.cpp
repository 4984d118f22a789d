// The re-check of a finished installer right before it is reused or handed
// to the installer: present, of the manifest's size, of its SHA-256.
#include "updater/update_manager.hpp"

#include "core/file_digest.hpp"
#include "core/text.hpp"
#include "net/loop.hpp"
#include "updater/download_url.hpp"
#include "updater/errors.hpp"
#include "updater/refusals.hpp"
#include "updater/update_manager_detail.hpp"

#include <system_error>

namespace velmora::updater {

namespace fs = std::filesystem;

namespace detail {

// Works on the check alone and touches no manager state, which is what lets it run on a worker
// thread. It records a verdict instead of throwing for a bad file; _verify_settle turns that into
// state and exceptions.
void inspect_installer(InstallerCheck& check) {
    std::error_code ec;
    if (!check.path || !fs::is_regular_file(*check.path, ec)) {
        check.verdict = InstallerCheck::Verdict::missing;
        return;
    }
    const auto size = fs::file_size(*check.path, ec);
    // The file can vanish between the two calls, which counts as missing too.
    if (ec) {
        check.verdict = InstallerCheck::Verdict::missing;
        return;
    }
    if (check.expected_size > 0 && size != static_cast<std::uintmax_t>(check.expected_size)) {
        // A file that fails is deleted, so it cannot be picked up again by a later launch.
        fs::remove(*check.path, ec);
        check.verdict = InstallerCheck::Verdict::size_mismatch;
        return;
    }
    check.actual_sha = sha256_file(*check.path);
    if (check.actual_sha != check.expected_sha) {
        fs::remove(*check.path, ec);
        check.verdict = InstallerCheck::Verdict::sha256_mismatch;
        return;
    }
    check.verdict = InstallerCheck::Verdict::ok;
}

}  // namespace detail

// Gathers all that the inspection needs while still on the manager's side. Without an expected
// digest nothing could be proved, so that is refused before the file is looked at.
detail::InstallerCheck UpdateManager::_verify_plan() const {
    if (!_manifest) throw NotFoundError(std::string(NO_MANIFEST.detail));
    const JsonObject* u = _update_object();
    detail::InstallerCheck check;
    check.expected_sha = py_lower(detail::text_member(u, "sha256"));
    check.expected_size = detail::count_of(u ? u->if_contains("size_bytes") : nullptr);
    if (check.expected_sha.empty()) throw ValueError(std::string(NO_EXPECTED_SHA.detail));
    check.path = _installer_path;
    if (!check.path) {
        // With no remembered path, the name is derived from the address and the version, as the
        // download does, so a file already in the folder can be found.
        check.path = downloads_dir / _safe_installer_filename(detail::text_member(u, "url"),
                                                              detail::text_member(&*_manifest, "version"));
    }
    return check;
}

// Applies the verdict to the manager. Every failure forgets the path and saves that before
// throwing; success leaves the status to the caller.
fs::path UpdateManager::_verify_settle(const detail::InstallerCheck& check) {
    using Verdict = detail::InstallerCheck::Verdict;
    switch (check.verdict) {
        case Verdict::ok:
            _installer_path = *check.path;
            return *check.path;
        case Verdict::missing:
            _installer_path.reset();
            // A missing file is no error state: the update can simply be downloaded again.
            if (_available) _status = "available";
            _save_state();
            throw NotFoundError(std::string(INSTALLER_MISSING.detail));
        case Verdict::size_mismatch:
            _installer_path.reset();
            _status = "error";
            _error_code = "size_mismatch";
            _error = std::string(SIZE_MISMATCH.detail);
            _save_state();
            throw UpdateIntegrityError("size_mismatch", std::string(SIZE_MISMATCH.detail));
        case Verdict::sha256_mismatch: {
            const std::string text = SHA_MISMATCH.text({check.expected_sha, check.actual_sha});
            _installer_path.reset();
            _status = "error";
            _error_code = "sha256_mismatch";
            _error = text;
            _save_state();
            throw UpdateIntegrityError("sha256_mismatch", text);
        }
    }
    throw std::logic_error("unknown installer verdict");
}

// Hashes on the calling thread; coroutines use the variant below, which keeps the loop free.
fs::path UpdateManager::verify_ready_installer() {
    detail::InstallerCheck check = _verify_plan();
    detail::inspect_installer(check);
    return _verify_settle(check);
}

boost::asio::awaitable<fs::path> UpdateManager::_verify_ready_installer_async() {
    detail::InstallerCheck check = _verify_plan();
    // The worker fills `check` by reference, which is valid because the coroutine frame holds it
    // until the await ends.
    co_await net::run_blocking([&check] { detail::inspect_installer(check); });
    co_return _verify_settle(check);
}

}  // namespace velmora::updater
