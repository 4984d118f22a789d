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
constexpr auto STALL_TIMEOUT = std::chrono::seconds(60);

// Ends a transfer from the progress callback.
struct Oversized {};

// The user's cancel ends the download as a cancelled await does.
[[noreturn]] void throw_cancelled() {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
}

// An HTTP client error, a time-out or a file-system error: the attempt fails
// with "network_error" and the next address is tried.
std::optional<std::string> network_failure(const std::exception_ptr& e) {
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

std::int64_t size_or_zero(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return 0;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : static_cast<std::int64_t>(n);
}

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

struct Files {
    fs::path dest;
    fs::path part;
};

// Creates downloads_dir and resolves the installer's path inside it.
Files prepare_files(const fs::path& downloads_dir, const std::string& name) {
    fs::create_directories(downloads_dir);
    const fs::path folder = fs::canonical(downloads_dir);
    const fs::path dest = fs::weakly_canonical(folder / name);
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
        if ((expected_size == 0 || expected_size == size) && sha256_file(dest) == expected_sha) return size;
    } catch (const fs::filesystem_error&) {
        // Unreadable: downloaded anew.
    }
    remove_quietly(dest);
    return std::nullopt;
}

}  // namespace

std::optional<double> DownloadRate::sample(std::int64_t bytes, double now) {
    const double dt = now - last_time_;
    if (dt < MIN_INTERVAL) return std::nullopt;
    const double instant = static_cast<double>(bytes - last_bytes_) / dt / 1048576.0;
    smoothed_ = smoothed_ <= 0 ? instant : 0.6 * smoothed_ + 0.4 * instant;
    last_bytes_ = bytes;
    last_time_ = now;
    return py_round(smoothed_, 2);
}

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

boost::asio::awaitable<JsonObject> UpdateManager::start_download(net::HttpClient& http,
                                                                 DownloadProgressFn on_progress) {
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
        if (!_manifest || !_available) throw ValueError(std::string(NO_UPDATE_TO_DOWNLOAD.detail));
    }
    _cancel_requested = false;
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

boost::asio::awaitable<JsonObject> UpdateManager::download(net::HttpClient& http,
                                                           DownloadProgressFn on_progress) {
    auto hold = co_await _download_lock.scoped_lock();
    if (!_manifest || !_available) throw ValueError(std::string(NO_UPDATE_TO_DOWNLOAD.detail));
    const JsonObject* u = _update_object();
    const std::string primary_url = validate_download_url(detail::text_member(u, "url"));
    const std::string mirror_text = detail::text_member(u, "mirror_url");
    const std::string mirror_url = mirror_text.empty() ? "" : validate_download_url(mirror_text);
    const std::string expected_sha = py_lower(detail::text_member(u, "sha256"));
    const std::int64_t expected_size = detail::count_of(u ? u->if_contains("size_bytes") : nullptr);
    const std::string name =
        _safe_installer_filename(primary_url, detail::text_member(&*_manifest, "version"));

    const Files files =
        co_await net::run_blocking([this, &name] { return prepare_files(downloads_dir, name); });
    const fs::path& dest = files.dest;
    const fs::path& part = files.part;

    const auto reused =
        co_await net::run_blocking([&] { return reusable_installer(dest, expected_size, expected_sha); });
    if (reused) {
        _installer_path = dest;
        _downloaded_bytes = *reused;
        _total_bytes = expected_size != 0 ? expected_size : *reused;
        _progress = 1.0;
        _speed_mbps.reset();
        _status = "ready";
        _error.reset();
        _error_code.clear();
        _save_state();
        co_return status();
    }

    _cancel_requested = false;
    _installer_path.reset();
    _error.reset();
    _error_code.clear();
    _status = "downloading";
    std::vector<std::string> candidates{primary_url};
    if (!mirror_url.empty() && mirror_url != primary_url) candidates.push_back(mirror_url);
    std::string last_err_code = "download_failed";
    std::string last_err_msg = "Update download failed";

    const auto report = [&] {
        if (on_progress) on_progress(status());
    };
    const auto finish_ready = [&](std::int64_t size) {
        _installer_path = dest;
        _downloaded_bytes = size;
        _total_bytes = expected_size != 0 ? expected_size : size;
        _progress = 1.0;
        _speed_mbps.reset();
        _error.reset();
        _error_code.clear();
    };
    // The state file is synced to disk, which can wait for the installer's
    // own data to reach it: written on the worker pool. The status changes
    // once it is written.
    const auto save_off_loop = [this]() -> boost::asio::awaitable<void> {
        JsonObject record = _state_record();
        co_await net::run_blocking([this, &record] { _write_state(data_dir, state_file, record); });
    };

    try {
        for (std::size_t idx = 0; idx < candidates.size(); ++idx) {
            const std::string& url = candidates[idx];
            const bool another_follows = idx + 1 < candidates.size();
            _using_mirror = idx > 0;
            bool retried_clean = false;
            for (;;) {  // the attempts on this address: at most one clean restart
                const std::int64_t existing_at_start = size_or_zero(part);
                std::int64_t existing = existing_at_start;
                bool wrote_this_attempt = false;
                bool resumed_attempt = false;
                bool retry_here = false;
                std::int64_t done = existing;
                try {
                    net::HttpRequest request;
                    request.url = url;
                    request.user_agent = "VelmoraStudio/" + current_version;
                    request.follow_redirects = true;
                    request.connect_timeout = CONNECT_TIMEOUT;
                    request.stall_timeout = STALL_TIMEOUT;
                    if (existing > 0)
                        request.range = net::ByteRange{static_cast<std::uint64_t>(existing), {}};
                    net::HttpStream stream = co_await http.open(std::move(request));
                    const int code = stream.status();

                    if (code == 416) {
                        if (expected_size > 0 && existing == expected_size) {
                            const std::string digest =
                                co_await net::run_blocking([&part] { return sha256_file(part); });
                            if (digest == expected_sha) {
                                co_await net::run_blocking([&] { fs::rename(part, dest); });
                                finish_ready(expected_size);
                                co_await save_off_loop();
                                _status = "ready";
                                co_return status();
                            }
                        }
                        remove_quietly(part);
                        if (!retried_clean) {
                            retried_clean = true;
                            continue;
                        }
                        last_err_code = "range_error";
                        last_err_msg = "HTTP 416 Range Not Satisfiable";
                        break;
                    }
                    net::FileMode mode = net::FileMode::truncate;
                    if (code == 200) {
                        existing = 0;
                    } else if (code == 206 && existing > 0) {
                        mode = net::FileMode::append;
                        resumed_attempt = true;
                    } else {
                        last_err_code = "http_" + std::to_string(code);
                        last_err_msg = "Download server returned HTTP " + std::to_string(code);
                        break;
                    }

                    done = existing;
                    const std::int64_t length = content_length(stream.headers());
                    const std::int64_t total = expected_size != 0 ? expected_size
                                               : length > 0       ? done + length
                                                                  : 0;
                    _downloaded_bytes = done;
                    _total_bytes = total;
                    _progress =
                        total > 0 ? std::optional<double>(static_cast<double>(done) / total) : std::nullopt;
                    DownloadRate rate;
                    rate.start(done, Clock::monotonic());
                    wrote_this_attempt = true;

                    const auto on_bytes = [&, existing](std::uint64_t received) {
                        if (_cancel_requested) throw_cancelled();
                        done = existing + static_cast<std::int64_t>(received);
                        // A source that sends more than the installer's size
                        // is cut off rather than let fill the disk.
                        if (expected_size > 0 && done > expected_size) throw Oversized{};
                        _downloaded_bytes = done;
                        _progress =
                            total > 0
                                ? std::optional<double>(std::min(1.0, static_cast<double>(done) / total))
                                : std::nullopt;
                        if (const auto speed = rate.sample(done, Clock::monotonic())) {
                            _speed_mbps = *speed;
                            report();
                        }
                    };
                    bool oversized = false;
                    try {
                        const std::uint64_t received = co_await stream.read_to_file(part, mode, on_bytes);
                        done = existing + static_cast<std::int64_t>(received);
                    } catch (const Oversized&) {
                        oversized = true;
                    }
                    if (_cancel_requested) throw_cancelled();
                    _downloaded_bytes = done;
                    _speed_mbps.reset();
                    _status = "verifying";
                    report();

                    const std::int64_t actual = size_or_zero(part);
                    if (oversized || (expected_size > 0 && actual != expected_size)) {
                        remove_quietly(part);
                        remove_quietly(dest);
                        last_err_code = "size_mismatch";
                        last_err_msg = "Installer size mismatch: expected " + std::to_string(expected_size) +
                                       ", got " + std::to_string(actual);
                        retry_here = resumed_attempt && !retried_clean;
                    } else {
                        const std::string digest =
                            co_await net::run_blocking([&part] { return sha256_file(part); });
                        if (digest != expected_sha) {
                            remove_quietly(part);
                            remove_quietly(dest);
                            last_err_code = "sha256_mismatch";
                            last_err_msg = "SHA-256 mismatch: expected " + expected_sha + ", got " + digest;
                            retry_here = resumed_attempt && !retried_clean;
                        } else {
                            co_await net::run_blocking([&] { fs::rename(part, dest); });
                            finish_ready(size_or_zero(dest));
                            co_await save_off_loop();
                            _status = "ready";
                            co_return status();
                        }
                    }
                } catch (...) {
                    const std::exception_ptr e = std::current_exception();
                    if (net::is_cancellation(e)) throw;
                    const auto text = network_failure(e);
                    if (!text) throw;
                    last_err_code = "network_error";
                    last_err_msg = *text;
                    if (wrote_this_attempt && another_follows) remove_quietly(part);
                    break;
                }
                if (!retry_here) break;
                retried_clean = true;
            }
        }
    } catch (...) {
        if (!net::is_cancellation(std::current_exception())) throw;
        // The partial file is kept for a later resume; nothing is saved.
        _speed_mbps.reset();
        _error.reset();
        _error_code.clear();
        _status = _manifest && _available ? "available" : "idle";
        co_return status();
    }

    remove_quietly(dest);
    if (last_err_code == "sha256_mismatch" || last_err_code == "size_mismatch") remove_quietly(part);
    _installer_path.reset();
    _speed_mbps.reset();
    _error_code = last_err_code;
    _error = last_err_msg;
    co_await save_off_loop();
    _status = "error";
    co_return status();
}

boost::asio::awaitable<JsonObject> UpdateManager::cancel_download() {
    _cancel_requested = true;
    if (_download_task.valid() && !_download_task.done()) {
        _download_task.cancel();
        try {
            co_await _download_task.join();
        } catch (...) {
            // The run's own end (its cancellation included) does not matter here.
        }
    }
    _download_task = {};
    std::error_code ec;
    _settle_after_cancel(_installer_path && fs::is_regular_file(*_installer_path, ec));
    co_return status();
}

}  // namespace velmora::updater
