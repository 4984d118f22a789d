// The queue's own operations: adding, cancelling, clearing, waiting, and the
// published list.
#include "downloads/downloads.hpp"

#include "core/log.hpp"
#include "downloads/events.hpp"
#include "net/timing.hpp"

namespace velmora::downloads {

namespace {

const Logger log = get_logger("velmora.catalog");

}  // namespace

Downloads::Downloads(comfy::ComfyClient& comfy, BroadcastFn broadcast, TokenFn token, DoneFn on_done,
                     net::HttpClient& http, asio::any_io_executor loop)
    : comfy(comfy),
      broadcast(std::move(broadcast)),
      token(std::move(token)),
      on_done(std::move(on_done)),
      http_(http),
      loop_(std::move(loop)) {}

// A file whose record is still active is skipped, so adding it twice does not queue it twice; an
// ended one gets a fresh record and a new queue entry.
void Downloads::add(const std::vector<catalog::File>& files, const std::string& group, Origin origin) {
    for (const auto& f : files) {
        std::string key = f.folder + "/" + f.name;
        if (const auto existing = items.find(key); existing && existing->active()) continue;
        // A mark left by an earlier cancel would make _run() drop the new entry, since it tests
        // _cancel before it looks at the status.
        _cancel.erase(key);
        auto dl = std::make_shared<Download>(Download{.key = key,
                                                      .name = f.name,
                                                      .folder = f.folder,
                                                      .total = f.size,
                                                      .group = group,
                                                      .origin = origin});
        items.put(std::move(dl));
        queue.emplace_back(f, std::move(key));
    }
    // A worker that is still running needs no second one: its loop tests the queue on each round,
    // and _drain() starts a new worker for entries that arrived while it was finishing.
    if (!stopping_ && (!_task.valid() || _task.done())) _start_worker();
    _publish_guarded();
}

// A missing or empty key cancels every active record.
void Downloads::cancel(const std::optional<std::string>& key) {
    std::vector<std::string> keys;
    if (key && !key->empty()) {
        keys.push_back(*key);
    } else {
        for (const auto& r : items)
            if (r->active()) keys.push_back(r->key);
    }
    for (const auto& k : keys) {
        // The mark goes in even when no record is active. _run() erases it on reaching the entry,
        // _process() when the transfer ends as cancelled, and add() when the file is queued again.
        _cancel.insert(k);
        if (const auto r = items.find(k); r && r->active()) r->mark_cancelled();
        // The flag is what a writer on the client's thread can see, at its next chunk; cancelling
        // the task below ends the coroutine on the loop. A file still queued has neither, and its
        // mark alone stops it.
        if (_cancel_flag.flag && _cancel_flag.key == k) _cancel_flag.flag->store(true);
        if (_active_key == k && _active_task.valid() && !_active_task.done()) _active_task.cancel();
    }
    _publish_guarded();
}

void Downloads::clear_finished() {
    items.retain_active();
    _publish_guarded();
}

// Polls the records every 250 ms and returns true, or false with a reason. `keys` is taken by
// value because the coroutine outlives the call that made it. Keys are tested in order and the
// first active one ends the pass: with "a" downloading and "b" failed, the failure of "b" is
// returned only after "a" has ended.
asio::awaitable<std::pair<bool, std::optional<std::string>>> Downloads::wait_keys(
    std::vector<std::string> keys) {
    for (;;) {
        bool pending = false;
        for (const auto& k : keys) {
            const auto r = items.find(k);
            // A key without a record counts as done, so a record cleared during the wait does not
            // block it.
            if (!r || r->status == "done") continue;
            if (r->active()) {
                pending = true;
                break;
            }
            // Without an error text the status itself is the reason, for example "cancelled".
            co_return std::pair{
                false, std::optional<std::string>(r->error && !r->error->empty() ? *r->error : r->status)};
        }
        if (!pending) co_return std::pair{true, std::optional<std::string>()};
        co_await net::sleep_for(std::chrono::milliseconds(250));
    }
}

JsonArray Downloads::public_() const {
    JsonArray out;
    for (const auto& r : items) out.push_back(public_record(*r));
    return out;
}

void Downloads::_publish(bool final) {
    broadcast(model_download_event(public_(), final));
}

// add(), cancel() and the worker have already changed their state when they call this, so a
// failing broadcast is logged and does not break off their work.
void Downloads::_publish_guarded(bool final) {
    try {
        _publish(final);
    } catch (const std::exception& e) {
        log.warning(std::string("Download list not published: ") + e.what());
    }
}

std::shared_ptr<std::atomic<bool>> Downloads::_arm_cancel_flag(const std::string& key) {
    // The flag starts out set when the key is already marked, so a cancel that came before the
    // flag existed still stops the transfer at its first chunk.
    _cancel_flag = CancelFlag{key, std::make_shared<std::atomic<bool>>(_cancel.contains(key))};
    return _cancel_flag.flag;
}

void Downloads::_start_worker() {
    _task = net::Task::spawn(loop_, _run(), "downloads");
}

}  // namespace velmora::downloads
