/*
 * Keeps one slot per task kind and runs its pictures in a spawned coroutine. The slot's progress
 * is the shared state: start() resets it, the coroutine changes it and broadcasts as it goes, and
 * the other methods read it from the same loop without a lock. Once the coroutine has had its
 * first turn it reports its own end; before that, cancel_all() has to do it.
 */
#include "lora/routes/tasks.hpp"

#include "core/log.hpp"

namespace velmora::lora {

namespace {

const Logger log = get_logger("velmora.lora");

}  // namespace

bool LoraTasks::running(const std::string& kind) const {
    const auto it = slots_.find(kind);
    return it != slots_.end() && it->second.progress.state == "running";
}

JsonObject LoraTasks::start(boost::asio::any_io_executor ex, const std::string& kind,
                            std::vector<std::string> ids, Step step, net::BroadcastFn broadcast) {
    // A later run of the same kind reuses its slot. The coroutine keeps this reference, which
    // holds because std::map nodes do not move when other kinds are added and nothing here erases
    // one.
    Slot& slot = slots_[kind];
    slot.progress = TaskProgress{.kind = kind, .state = "running", .done = 0, .total = ids.size()};
    slot.started = false;
    // A copy for cancel_all(), since the argument itself is moved into the coroutine below.
    slot.broadcast = broadcast;
    broadcast(task_event(slot.progress));
    // Captures nothing on purpose: the closure dies when start() returns, while coroutine
    // parameters are stored in the frame and last as long as the task.
    auto body = [](Slot& slot, std::vector<std::string> ids, Step step,
                   net::BroadcastFn broadcast) -> boost::asio::awaitable<void> {
        slot.started = true;
        TaskProgress& p = slot.progress;
        std::size_t failed = 0;
        try {
            for (const std::string& id : ids) {
                p.current = id;
                broadcast(task_event(p));
                std::optional<std::string> error;
                try {
                    co_await step(id);
                } catch (const std::exception& e) {
                    // A cancellation must end the whole task, so it goes on to the outer handler
                    // instead of counting as a failed picture.
                    if (net::is_cancellation(std::current_exception())) throw;
                    error = e.what();
                }
                if (error) {
                    ++failed;
                    p.error = *error;
                    log.warning("LoRA " + p.kind + " of picture " + id + " failed: " + *error);
                }
                ++p.done;
                broadcast(task_event(p));
            }
            // With 3 ids, 3 failures give "failed" and 2 give "done"; an empty list has no failure
            // and ends "done".
            p.state = failed > 0 && failed == ids.size() ? "failed" : "done";
        } catch (...) {
            p.state = net::is_cancellation(std::current_exception()) ? "cancelled" : "failed";
        }
        p.current.reset();
        broadcast(task_event(p));
    };
    slot.task = net::Task::spawn(ex, body(slot, std::move(ids), std::move(step), std::move(broadcast)),
                                 "lora " + kind);
    return task_record(slot.progress);
}

std::vector<std::string> LoraTasks::cancel_all() {
    std::vector<std::string> kinds;
    for (auto& [kind, slot] : slots_) {
        if (slot.progress.state != "running") continue;
        slot.task.cancel();
        kinds.push_back(kind);
        // The body has not begun, so none of its handlers will report the end; a started task does
        // that itself.
        if (!slot.started) {
            slot.progress.state = "cancelled";
            slot.broadcast(task_event(slot.progress));
        }
    }
    return kinds;
}

JsonArray LoraTasks::records() const {
    JsonArray out;
    for (const auto& [kind, slot] : slots_) out.push_back(task_record(slot.progress));
    return out;
}

}  // namespace velmora::lora
