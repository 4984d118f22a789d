// The worker: takes the queued files one at a time, finds each one's folder
// and runs its transfer as a task of its own; once the queue has drained it
// has the engine re-read its node catalogue and calls the completion
// callback.
#include "downloads/downloads.hpp"

#include "comfy/client/client.hpp"
#include "core/log.hpp"
#include "downloads/relative_name.hpp"
#include "model_paths/folders.hpp"
#include "model_paths/hub_cache.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/task.hpp"

#include <boost/core/demangle.hpp>

#include <typeinfo>

namespace velmora::downloads {

namespace fs = std::filesystem;

namespace {

const Logger log = get_logger("velmora.catalog");

// The text recorded for a failure: its message, else its type's name.
std::string failure_text(const std::exception& e) {
    const std::string text = e.what();
    return text.empty() ? boost::core::demangle(typeid(e).name()) : text;
}

// The engine folder a file of `folder` goes to: the listed path whose last
// component is the folder's name, else the first listed one.
std::optional<fs::path> target_folder(const JsonObject& folders, const std::string& folder) {
    if (folder == "preprocessors") return model_paths::preprocessors_dir(&folders);
    const std::vector<std::string> dirs = model_paths::folder_dirs(&folders, folder);
    if (dirs.empty()) return std::nullopt;
    for (const auto& d : dirs) {
        fs::path p(d);
        if (!p.has_filename()) p = p.parent_path();
        if (p.filename() == folder) return fs::path(d);
    }
    return fs::path(dirs.front());
}

}  // namespace

asio::awaitable<void> Downloads::_run() {
    bool any_done = false;
    while (!queue.empty() && !stopping_) {
        const catalog::File f = queue.front().first;
        const std::string key = std::move(queue.front().second);
        queue.pop_front();
        const auto dl = items.find(key);
        if (!dl || _cancel.contains(key) || dl->status == "cancelled") {
            _cancel.erase(key);
            if (dl && dl->status != "cancelled") dl->mark_cancelled();
            _publish_guarded();
            continue;
        }
        // A key queued again after a cancellation has a second pair for the
        // same record: the record is handled once.
        if (dl->status != "queued") continue;
        co_await _process(f, key, dl, any_done);
        _publish_guarded();
    }
    if (!stopping_) co_await _drain(any_done);
}

asio::awaitable<void> Downloads::_process(const catalog::File& f, const std::string& key,
                                          const std::shared_ptr<Download>& dl, bool& any_done) {
    try {
        const auto start_transfer = [&](asio::awaitable<void> transfer) {
            dl->status = "downloading";
            dl->error.reset();
            dl->failure.reset();
            _publish();
            _active_key = key;
            _active_task = net::Task::spawn(loop_, std::move(transfer), "download");
        };
        if (f.url.starts_with(HF_REPO_PREFIX)) {
            start_transfer(_download_hf_repo(f.url.substr(HF_REPO_PREFIX.size()), f, dl, key));
        } else {
            if (!plain_relative_name(f.name)) throw std::runtime_error("Плохое имя файла");
            const auto folders = co_await comfy.folder_paths();
            const auto target = target_folder(*folders, f.folder);
            if (!target) throw std::runtime_error("В Velmora не найдена папка «" + f.folder + "»");
            fs::path dest = *target / f.name;
            co_await net::run_blocking([&dest] { fs::create_directories(dest.parent_path()); });
            // Cancelled while the folder was being prepared.
            if (_cancel.contains(key)) throw DownloadCancelled();
            start_transfer(_download(f, std::move(dest), dl, key));
        }
        co_await _active_task.join();
        if (dl->finished) any_done = true;
    } catch (const std::exception& e) {
        if (dynamic_cast<const DownloadCancelled*>(&e) || net::is_cancellation(std::current_exception())) {
            dl->mark_cancelled();
            _cancel.erase(key);
        } else {
            const std::string text = failure_text(e);
            log.warning("Download failed: " + f.name + ": " + text);
            dl->status = "error";
            dl->error = text;
            dl->failure = failure_kind(e);
            dl->speed = 0;
        }
    }
    _active_key.reset();
    _active_task = {};
    _cancel_flag = {};
}

asio::awaitable<void> Downloads::_drain(bool any_done) {
    // Each step is guarded: whatever fails, the final event goes out and
    // nobody waits on an entry no worker will take.
    if (any_done) {
        try {
            co_await comfy.object_info(true);
        } catch (const std::exception& e) {
            if (net::is_cancellation(std::current_exception()) && stopping_) throw;
            log.warning(std::string("Node catalogue not re-read after downloads: ") + e.what());
        }
        try {
            co_await on_done();
        } catch (const std::exception& e) {
            if (net::is_cancellation(std::current_exception()) && stopping_) throw;
            log.warning(std::string("Download completion callback failed: ") + e.what());
        }
    }
    _publish_guarded(true);
    if (!queue.empty() && !stopping_) _start_worker();
}

asio::awaitable<void> Downloads::shutdown() {
    stopping_ = true;
    queue.clear();
    if (_active_task.valid() && !_active_task.done()) _active_task.cancel();
    if (_task.valid() && !_task.done()) {
        try {
            co_await _task.join();
        } catch (const std::exception&) {
            // The worker's end does not matter once the server stops.
        }
    }
}

}  // namespace velmora::downloads
