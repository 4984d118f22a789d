// The installer download: the primary address, then the mirror; a partial
// file resumed with a range request; the size and SHA-256 that the manifest
// states. The body is written to the partial file on the HTTP client's
// thread, while the rate, the status and the progress callback are brought up
// to date on the loop.
#include "updater/download_rate.hpp"
#include "updater/update_manager.hpp"

#include "core/clock.hpp"
#include "core/file_digest.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/task.hpp"
#include "net/timing.hpp"
#include "updater/download_url.hpp"
#include "updater/errors.hpp"
#include "updater/refusals.hpp"
#include "updater/update_manager_detail.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <system_error>

namespace velmora::updater {

namespace fs = std::filesystem;

namespace {

constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(20);
// Only connecting and stalling have limits here; no limit is set on the whole transfer, so a slow
// download of a large installer is not cut off for its length.
constexpr auto STALL_TIMEOUT = std::chrono::seconds(60);

// Ends a transfer from the progress callback.
struct Oversized {};

// The user's cancel ends the download as a cancelled await does.
[[noreturn]] void throw_cancelled() {
    // start_download and _download_task_body compare against this same code to tell a cancellation
    // from a failure.
    throw boost::system::system_error(boost::asio::error::operation_aborted);
}

// An HTTP client error, a time-out or a file-system error: the attempt fails
// with "network_error" and the next address is tried.
std::optional<std::string> network_failure(const std::exception_ptr& e) {
    // Rethrowing is how a stored exception gets sorted by type. A nullopt means the error is of
    // another kind, and _download_attempt then lets it travel on instead of trying the next
    // address.
    try {
        std::rethrow_exception(e);
    } catch (const net::HttpClientError& err) {
        return std::string(err.what());
    } catch (const net::TimeoutError& err) {
        return std::string(err.what());
    } catch (const std::system_error& err) {
        return std::string(err.what());
    } catch (...) {
        return std::nullopt;
    }
}

// A missing or unreadable file counts as 0 bytes, which makes _download_attempt ask for the whole
// body instead of a range.
std::int64_t size_or_zero(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return 0;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : static_cast<std::int64_t>(n);
}

// The error code overload keeps a failed delete from replacing the result or the error being
// handled.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// Content-Length as an integer; 0 when absent or empty.
std::int64_t content_length(const net::HttpHeaders& headers) {
    const auto v = headers.get("Content-Length");
    if (!v || py_strip(*v).empty()) return 0;
    return py_int(Json(*v));
}

// Both paths lie in the downloads folder, so the final rename stays within one directory.
struct Files {
    fs::path dest;
    fs::path part;
};

// Creates downloads_dir and resolves the installer's path inside it.
Files prepare_files(const fs::path& downloads_dir, const std::string& name) {
    // The folder must exist before fs::canonical, which fails on a missing path. The installer
    // itself may not exist yet, hence weakly_canonical for it.
    fs::create_directories(downloads_dir);
    const fs::path folder = fs::canonical(downloads_dir);
    const fs::path dest = fs::weakly_canonical(folder / name);
    // Links and dot segments are resolved by now, so a name such as "../setup.exe" yields a parent
    // other than the folder and is refused.
    if (dest.parent_path() != folder)
        throw UpdateValidationError("Resolved installer path escapes downloads directory");
    return {dest, downloads_dir / (dest.filename().string() + ".part")};
}

// The finished installer when it already has the manifest's size and digest;
// else it is deleted.
std::optional<std::int64_t> reusable_installer(const fs::path& dest, std::int64_t expected_size,
                                               const std::string& expected_sha) {
    std::error_code ec;
    if (!fs::is_regular_file(dest, ec)) return std::nullopt;
    try {
        const auto size = static_cast<std::int64_t>(fs::file_size(dest));
        // An expected size of 0 means that none is stated, and then the digest alone decides. The
        // size is compared first because it spares hashing a file that cannot match.
        if ((expected_size == 0 || expected_size == size) && sha256_file(dest) == expected_sha) return size;
    } catch (const fs::filesystem_error&) {
        // Unreadable: downloaded anew.
    }
    // Reached after a mismatch as well as after a read error, so a file that failed the check does
    // not stay under the final name.
    remove_quietly(dest);
    return std::nullopt;
}

}  // namespace

std::optional<double> DownloadRate::sample(std::int64_t bytes, double now) {
    const double dt = now - last_time_;
    // Too soon for a useful figure. The last sample stays as it was, so these bytes are counted in
    // the next one.
    if (dt < MIN_INTERVAL) return std::nullopt;
    const double instant = static_cast<double>(bytes - last_bytes_) / dt / 1048576.0;
    // The first sample is taken as it is; later ones are blended to damp jumps. With a smoothed
    // rate of 10 and an instant rate of 5, the result is 0.6 * 10 + 0.4 * 5 = 8 MiB/s.
    smoothed_ = smoothed_ <= 0 ? instant : 0.6 * smoothed_ + 0.4 * instant;
    last_bytes_ = bytes;
    last_time_ = now;
    // Only the returned value is rounded; the unrounded rate is kept for the next blend.
    return py_round(smoothed_, 2);
}

// Derives the resting status from what is still known: an available update gives "ready" or
// "available", a manifest without one gives "up_to_date", and no manifest gives "idle".
void UpdateManager::_settle_after_cancel(bool with_ready_installer) {
    _speed_mbps.reset();
    _error.reset();
    _error_code.clear();
    if (_manifest && _available) {
        _status = with_ready_installer ? "ready" : "available";
    } else {
        _status = _manifest ? "up_to_date" : "idle";
    }
}

// Returns as soon as the task is spawned, and the result shows in status(). The task keeps a
// reference to http, so the client must outlive the download.
boost::asio::awaitable<JsonObject> UpdateManager::start_download(net::HttpClient& http,
                                                                 DownloadProgressFn on_progress) {
    // A second call while a start or a download is under way gets the current status and starts
    // nothing.
    if (_start_pending || (_download_task.valid() && !_download_task.done())) co_return status();
    if (!_manifest || !_available) throw ValueError(std::string(NO_UPDATE_TO_DOWNLOAD.detail));
    if (_status == "ready" && _installer_path) {
        // Hold the slot while the installer is hashed on the worker pool.
        _start_pending = true;
        bool intact = false;
        try {
            co_await _verify_ready_installer_async();
            intact = true;
        } catch (const boost::system::system_error& e) {
            // A cancelled caller must not go on to start a download, but the slot is freed first,
            // or every later start would return early.
            if (e.code() == boost::asio::error::operation_aborted) {
                _start_pending = false;
                throw;
            }
        } catch (const std::exception&) {
            // Any failure of the check: downloaded anew.
        }
        _start_pending = false;
        if (intact) co_return status();
        _installer_path.reset();
        // Asked again because the manifest may have changed while the coroutine was suspended for
        // the hash.
        if (!_manifest || !_available) throw ValueError(std::string(NO_UPDATE_TO_DOWNLOAD.detail));
    }
    _cancel_requested = false;
    // Set before the spawn, so the status returned below already says "downloading".
    _status = "downloading";
    _error.reset();
    _error_code.clear();
    _download_task = net::Task::spawn(co_await boost::asio::this_coro::executor,
                                      _download_task_body(http, std::move(on_progress)), "update-download");
    co_return status();
}

boost::asio::awaitable<void> UpdateManager::_download_task_body(net::HttpClient& http,
                                                                DownloadProgressFn on_progress) {
    try {
        co_await download(http, std::move(on_progress));
    } catch (const boost::system::system_error& e) {
        // Cancellation leaves the task as an exception; cancel_download joins the task and settles
        // the status itself.
        if (e.code() == boost::asio::error::operation_aborted) throw;
        _status = "error";
        _error_code = "download_failed";
        _error = e.what();
    } catch (const std::exception& e) {
        // A failure outside the attempts (a refused address, the downloads
        // folder): shown, rather than a download that never ends.
        _status = "error";
        _error_code = "download_failed";
        _error = e.what();
    }
}

// A copy of what the manifest states, taken once per download, so that a manifest replaced during
// the transfer cannot mix one release's address with another's digest.
struct UpdateManager::InstallerTarget {
    std::vector<std::string> urls;  // the primary address, then a different mirror
    std::string sha;                // lower-case hex
    std::int64_t size = 0;          // 0: the manifest states none
    std::string name;
    fs::path dest;
    fs::path part;
};

UpdateManager::InstallerTarget UpdateManager::_installer_target() const {
    if (!_manifest || !_available) throw ValueError(std::string(NO_UPDATE_TO_DOWNLOAD.detail));
    const JsonObject* u = _update_object();
    InstallerTarget t;
    // The addresses are validated before any request is made, the mirror only when one is stated.
    const std::string primary_url = validate_download_url(detail::text_member(u, "url"));
    const std::string mirror_text = detail::text_member(u, "mirror_url");
    const std::string mirror_url = mirror_text.empty() ? "" : validate_download_url(mirror_text);
    // Digests are compared as plain strings, so the letter case has to be settled here.
    t.sha = py_lower(detail::text_member(u, "sha256"));
    t.size = detail::count_of(u ? u->if_contains("size_bytes") : nullptr);
    t.name = _safe_installer_filename(primary_url, detail::text_member(&*_manifest, "version"));
    t.urls = {primary_url};
    // A mirror equal to the primary address would only repeat the same failure.
    if (!mirror_url.empty() && mirror_url != primary_url) t.urls.push_back(mirror_url);
    return t;
}

boost::asio::awaitable<void> UpdateManager::_save_state_off_loop() {
    // The record is built on the loop, where the members change, and the worker reads this copy.
    // It lives in the coroutine frame, so the reference stays valid until the write ends.
    JsonObject record = _state_record();
    co_await net::run_blocking([this, &record] { _write_state(data_dir, state_file, record); });
}

// The status changes once the state file is written.
boost::asio::awaitable<void> UpdateManager::_finish_ready(const InstallerTarget& target, std::int64_t size) {
    _installer_path = target.dest;
    _downloaded_bytes = size;
    // Without a stated size, the size of the finished file stands in for the total.
    _total_bytes = target.size != 0 ? target.size : size;
    _progress = 1.0;
    _speed_mbps.reset();
    _error.reset();
    _error_code.clear();
    co_await _save_state_off_loop();
    _status = "ready";
}

boost::asio::awaitable<JsonObject> UpdateManager::download(net::HttpClient& http,
                                                           DownloadProgressFn on_progress) {
    // One download at a time may touch the partial file. A caller that waited here can then find
    // the installer finished by the run before it, and reuse it below.
    auto hold = co_await _download_lock.scoped_lock();
    InstallerTarget target = _installer_target();
    const Files files =
        co_await net::run_blocking([this, &target] { return prepare_files(downloads_dir, target.name); });
    target.dest = files.dest;
    target.part = files.part;

    // Hashing a large file would block the loop, so the check runs on the worker pool.
    const auto reused = co_await net::run_blocking(
        [&target] { return reusable_installer(target.dest, target.size, target.sha); });
    if (reused) {
        _installer_path = target.dest;
        _downloaded_bytes = *reused;
        _total_bytes = target.size != 0 ? target.size : *reused;
        _progress = 1.0;
        _speed_mbps.reset();
        _status = "ready";
        _error.reset();
        _error_code.clear();
        _save_state();
        co_return status();
    }

    _cancel_requested = false;
    // From here until success there is no installer to offer, so the old path must not be seen as
    // ready.
    _installer_path.reset();
    _error.reset();
    _error_code.clear();
    _status = "downloading";
    DownloadFailure failure;
    try {
        for (std::size_t idx = 0; idx < target.urls.size(); ++idx) {
            const bool another_follows = idx + 1 < target.urls.size();
            _using_mirror = idx > 0;
            // The attempts on this address: at most one clean restart.
            for (bool retried_clean = false;; retried_clean = true) {
                // The second pass runs with retried_clean set, under which neither a 416 nor a
                // failed check returns Attempt::again, so the inner loop ends after two passes at
                // most.
                const Attempt end = co_await _download_attempt(
                    http, target.urls[idx], target, another_follows, retried_clean, failure, on_progress);
                if (end == Attempt::ready) co_return status();
                if (end == Attempt::failed) break;
            }
        }
    } catch (...) {
        // A cancel is turned into a normal return with a settled status; other exceptions go to
        // the caller.
        if (!net::is_cancellation(std::current_exception())) throw;
        // The partial file is kept for a later resume; nothing is saved.
        _speed_mbps.reset();
        _error.reset();
        _error_code.clear();
        _status = _manifest && _available ? "available" : "idle";
        co_return status();
    }

    remove_quietly(target.dest);
    // Bytes that failed a check are worthless for a resume. After a network error the partial file
    // may stay, and the next download continues from it.
    if (failure.code == "sha256_mismatch" || failure.code == "size_mismatch") remove_quietly(target.part);
    _installer_path.reset();
    _speed_mbps.reset();
    _error_code = failure.code;
    // Each failed address overwrites the failure, so the last one tried is what the user sees.
    _error = failure.message;
    co_await _save_state_off_loop();
    _status = "error";
    co_return status();
}

// Makes one request and sorts its outcome: ready, again for a clean restart on the same address,
// or failed for the next address. The reason for a failed end is left in `failure`.
boost::asio::awaitable<UpdateManager::Attempt> UpdateManager::_download_attempt(
    net::HttpClient& http, const std::string& url, const InstallerTarget& target, bool another_follows,
    bool retried_clean, DownloadFailure& failure, const DownloadProgressFn& on_progress) {
    const std::int64_t existing = size_or_zero(target.part);
    bool wrote_this_attempt = false;
    try {
        net::HttpRequest request;
        request.url = url;
        request.user_agent = "VelmoraStudio/" + current_version;
        request.follow_redirects = true;
        request.connect_timeout = CONNECT_TIMEOUT;
        request.stall_timeout = STALL_TIMEOUT;
        // The range starts at the first byte still lacking: with 4096 bytes on disk, offsets 0 to
        // 4095 are present and the request begins at 4096.
        if (existing > 0) request.range = net::ByteRange{static_cast<std::uint64_t>(existing), {}};
        net::HttpStream stream = co_await http.open(std::move(request));
        const int code = stream.status();

        if (code == 416) {
            // The partial file may already be the whole installer.
            if (target.size > 0 && existing == target.size) {
                const std::string digest =
                    co_await net::run_blocking([&target] { return sha256_file(target.part); });
                if (digest == target.sha) {
                    co_await net::run_blocking([&target] { fs::rename(target.part, target.dest); });
                    co_await _finish_ready(target, target.size);
                    co_return Attempt::ready;
                }
            }
            // The partial file does not fit what the server offers. With it gone, the next pass
            // finds 0 bytes and sends no range.
            remove_quietly(target.part);
            if (!retried_clean) co_return Attempt::again;
            failure = {"range_error", "HTTP 416 Range Not Satisfiable"};
            co_return Attempt::failed;
        }
        // A server may ignore the range and answer 200 with the whole body; then the file is
        // truncated and counting starts at 0. A 206 that nobody asked for is treated as a failure.
        const bool resume = code == 206 && existing > 0;
        if (code != 200 && !resume) {
            failure = {"http_" + std::to_string(code),
                       "Download server returned HTTP " + std::to_string(code)};
            co_return Attempt::failed;
        }
        wrote_this_attempt = true;
        const bool oversized = co_await _transfer(stream, target, resume ? existing : 0, resume, on_progress);
        // Only a resumed file earns a clean restart, because its older part may belong to a
        // different build. A full download that fails its check moves on to the next address.
        co_return co_await _verify_part(target, oversized, resume && !retried_clean, failure);
    } catch (...) {
        const std::exception_ptr e = std::current_exception();
        // Tested before the sorting below, so that a cancel is not taken for a network error and
        // followed by a try of the mirror.
        if (net::is_cancellation(e)) throw;
        const auto text = network_failure(e);
        if (!text) throw;
        failure = {"network_error", *text};
        // The next address must not append to bytes written from this one. On the last address the
        // partial file is kept for a later resume.
        if (wrote_this_attempt && another_follows) remove_quietly(target.part);
    }
    co_return Attempt::failed;
}

// Streams the body into the partial file and keeps the progress fields current; returns true when
// the source sent more than the manifest's size. `existing` is the count of bytes kept from
// before, 0 for a fresh file.
boost::asio::awaitable<bool> UpdateManager::_transfer(net::HttpStream& stream, const InstallerTarget& target,
                                                      std::int64_t existing, bool resume,
                                                      const DownloadProgressFn& on_progress) {
    const auto report = [&] {
        if (on_progress) on_progress(status());
    };
    std::int64_t done = existing;
    const std::int64_t length = content_length(stream.headers());
    const std::int64_t expected_size = target.size;
    // The manifest's size wins. Otherwise Content-Length covers just this response, so the bytes
    // on disk are added: 300 kept and 700 announced give 1000. With neither, the total is 0 and
    // the progress is unknown.
    const std::int64_t total = expected_size != 0 ? expected_size : length > 0 ? done + length : 0;
    _downloaded_bytes = done;
    _total_bytes = total;
    _progress = total > 0 ? std::optional<double>(static_cast<double>(done) / total) : std::nullopt;
    DownloadRate rate;
    rate.start(done, Clock::monotonic());

    const auto on_bytes = [&, existing](std::uint64_t received) {
        if (_cancel_requested) throw_cancelled();
        // `received` counts this response alone, hence the offset.
        done = existing + static_cast<std::int64_t>(received);
        // A source that sends more than the installer's size is cut off
        // rather than let fill the disk.
        if (expected_size > 0 && done > expected_size) throw Oversized{};
        _downloaded_bytes = done;
        // The clamp matters when the total came from Content-Length and more bytes arrive than it
        // announced.
        _progress = total > 0 ? std::optional<double>(std::min(1.0, static_cast<double>(done) / total))
                              : std::nullopt;
        // The rate sampler also paces the progress callback: no sample, no report.
        if (const auto speed = rate.sample(done, Clock::monotonic())) {
            _speed_mbps = *speed;
            report();
        }
    };
    bool oversized = false;
    try {
        const std::uint64_t received = co_await stream.read_to_file(
            target.part, resume ? net::FileMode::append : net::FileMode::truncate, on_bytes);
        done = existing + static_cast<std::int64_t>(received);
    } catch (const Oversized&) {
        oversized = true;
    }
    // Catches a cancel that came after the last chunk, before the status moves on to "verifying".
    if (_cancel_requested) throw_cancelled();
    _downloaded_bytes = done;
    _speed_mbps.reset();
    _status = "verifying";
    report();
    co_return oversized;
}

boost::asio::awaitable<UpdateManager::Attempt> UpdateManager::_verify_part(const InstallerTarget& target,
                                                                           bool oversized, bool may_retry,
                                                                           DownloadFailure& failure) {
    const std::int64_t actual = size_or_zero(target.part);
    // The size is checked before the digest, since it costs no read of the file. A stated size of
    // 0 leaves the digest as the only test.
    if (oversized || (target.size > 0 && actual != target.size)) {
        // Deleting the partial file is what makes a retry start from the first byte.
        remove_quietly(target.part);
        remove_quietly(target.dest);
        failure = {"size_mismatch", "Installer size mismatch: expected " + std::to_string(target.size) +
                                        ", got " + std::to_string(actual)};
        co_return may_retry ? Attempt::again : Attempt::failed;
    }
    const std::string digest = co_await net::run_blocking([&target] { return sha256_file(target.part); });
    if (digest != target.sha) {
        remove_quietly(target.part);
        remove_quietly(target.dest);
        failure = {"sha256_mismatch", "SHA-256 mismatch: expected " + target.sha + ", got " + digest};
        co_return may_retry ? Attempt::again : Attempt::failed;
    }
    // The final name is given only after the checks have passed, so an interrupted download never
    // appears under it.
    co_await net::run_blocking([&target] { fs::rename(target.part, target.dest); });
    co_await _finish_ready(target, size_or_zero(target.dest));
    co_return Attempt::ready;
}

// Stops a running download, waits for its end and then settles the status. The flag also reaches a
// download awaited directly, which has no task to cancel.
boost::asio::awaitable<JsonObject> UpdateManager::cancel_download() {
    _cancel_requested = true;
    if (_download_task.valid() && !_download_task.done()) {
        _download_task.cancel();
        try {
            // Waiting matters: the run still writes the status while it unwinds, and would
            // overwrite what is settled below.
            co_await _download_task.join();
        } catch (...) {
            // The run's own end (its cancellation included) does not matter here.
        }
    }
    _download_task = {};
    std::error_code ec;
    // "ready" needs the file to be on disk still, not just a remembered path.
    _settle_after_cancel(_installer_path && fs::is_regular_file(*_installer_path, ec));
    co_return status();
}

}  // namespace velmora::updater
