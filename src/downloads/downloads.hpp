// The download queue: model files fetched one at a time into the engine's
// model folders (and whole hub repositories into the hub's cache), resumable
// through ".part" files, with live progress as "model_download" events. One
// worker task runs while there is work; each transfer runs in a task of its
// own that a cancellation can end. Loop-only: every member is called on the
// event loop the service was built for.
#pragma once

#include "catalog/records.hpp"
#include "core/json.hpp"
#include "downloads/disk_space.hpp"
#include "downloads/download.hpp"
#include "downloads/part_fetch.hpp"
#include "net/broadcast.hpp"
#include "net/task.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::comfy {
class ComfyClient;
}
namespace velmora::net {
class HttpClient;
}

namespace velmora::downloads {

namespace asio = boost::asio;

using net::BroadcastFn;
// The bearer token for a request URL, or none.
using TokenFn = std::function<std::optional<std::string>(const std::string& url)>;
// Awaited after the queue has drained when at least one file finished.
using DoneFn = std::function<asio::awaitable<void>()>;

// The prefix of a File that stands for a whole hub repository.
inline constexpr std::string_view HF_REPO_PREFIX = "hf-repo://";
inline constexpr std::string_view USER_AGENT = "VelmoraStudio/1.0";

// A transfer stopped because its key was cancelled.
class DownloadCancelled : public std::runtime_error {
public:
    DownloadCancelled() : std::runtime_error("Отменено") {}
};

class Downloads {
public:
    // `http` is the process-wide HTTP client and `loop` the event loop the
    // service runs on; both outlive it (shutdown() is awaited before the
    // client goes).
    Downloads(comfy::ComfyClient& comfy, BroadcastFn broadcast, TokenFn token, DoneFn on_done,
              net::HttpClient& http, asio::any_io_executor loop);
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

    // Queues every file whose key is not already queued or downloading, and
    // starts the worker when none runs.
    void add(const std::vector<catalog::File>& files, const std::string& group,
             Origin origin = Origin::person);
    // Cancels one key (also one without a record), or every active entry
    // when `key` is none or empty.
    void cancel(const std::optional<std::string>& key = std::nullopt);
    // Drops every finished, failed and cancelled row.
    void clear_finished();
    // Waits until every key is final: (true, none), or (false, the error of
    // the first failed or cancelled key). A key without a row counts as done.
    asio::awaitable<std::pair<bool, std::optional<std::string>>> wait_keys(std::vector<std::string> keys);

    JsonArray public_() const;
    // One "model_download" event with the whole list.
    void _publish(bool final = false);

    // The transfers, each for the record `dl` of model key `key`.
    asio::awaitable<void> _download(catalog::File f, std::filesystem::path dest, std::shared_ptr<Download> dl,
                                    std::string key);
    asio::awaitable<void> _download_hf_repo(std::string repo_id, catalog::File f, std::shared_ptr<Download> dl,
                                            std::string key);

    // Abandons the work at server shutdown: the queue is emptied, the
    // running transfer and the worker end (partial files stay for a resume).
    asio::awaitable<void> shutdown();

    // Settings tests change.
    std::string hub = catalog::HF();        // the model hub's base address
    FreeSpaceFn free_space = statvfs_free_space;
    std::chrono::seconds stall_timeout{180};  // one read that waits longer fails the transfer

    comfy::ComfyClient& comfy;
    const BroadcastFn broadcast;
    const TokenFn token;
    const DoneFn on_done;
    DownloadList items;
    std::deque<std::pair<catalog::File, std::string>> queue;
    net::Task _task;
    std::optional<std::string> _active_key;
    net::Task _active_task;
    std::set<std::string> _cancel;

    // The per-chunk cancel test of the running transfer, read on the HTTP
    // client's thread: set by cancel() for the key it belongs to.
    struct CancelFlag {
        std::string key;
        std::shared_ptr<std::atomic<bool>> flag;
    };
    // A fresh flag for `key`, already set when the key is in _cancel.
    std::shared_ptr<std::atomic<bool>> _arm_cancel_flag(const std::string& key);

private:
    asio::awaitable<PartFetchResult> _fetch_part(PartFetch p, SpeedBaseline& rate);
    // While a body streams: every 0.4 s the record's bytes, speed and an event.
    struct Progress;
    asio::awaitable<void> _report_progress(std::shared_ptr<Progress> progress);
    asio::awaitable<void> _run();
    asio::awaitable<void> _process(const catalog::File& f, const std::string& key,
                                   const std::shared_ptr<Download>& dl, bool& any_done);
    asio::awaitable<void> _drain(bool any_done);
    void _start_worker();
    // _publish, with a failure logged instead of ending the worker.
    void _publish_guarded(bool final = false);

    net::HttpClient& http_;
    asio::any_io_executor loop_;
    CancelFlag _cancel_flag;
    bool stopping_ = false;
};

}  // namespace velmora::downloads
