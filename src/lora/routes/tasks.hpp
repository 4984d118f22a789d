// The dataset's background tasks, at most one of each kind ("caption",
// "clean"): each works through its pictures one by one and reports every
// step as a "lora" event. A picture that fails is told in the progress's
// error and the task goes on with the next; it ends "done" unless every
// picture failed ("failed"), or "cancelled". What is done stays done.
// Loop-only.
#pragma once

#include "lora/events.hpp"
#include "net/broadcast.hpp"
#include "net/task.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velmora::lora {

class LoraTasks {
public:
    // One picture's work; throws std::exception with the words to show.
    using Step = std::function<boost::asio::awaitable<void>(const std::string& id)>;

    bool running(const std::string& kind) const;
    // Starts the task `kind` over `ids` (the caller checked that none runs)
    // and returns its first record.
    JsonObject start(boost::asio::any_io_executor ex, const std::string& kind, std::vector<std::string> ids,
                     Step step, net::BroadcastFn broadcast);
    // Cancels every running task; the kinds cancelled.
    std::vector<std::string> cancel_all();
    // The last record of each kind that ran, running or ended.
    JsonArray records() const;

private:
    struct Slot {
        net::Task task;
        TaskProgress progress;
        bool started = false;  // a task cancelled before its first turn never runs
        net::BroadcastFn broadcast;
    };
    std::map<std::string, Slot> slots_;
};

}  // namespace velmora::lora
