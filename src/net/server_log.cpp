/*
 * Sends each line of the server's log channel through the attached filters and, if all keep it, on
 * to the channel's logger. The filter list is shared by the whole process and guarded by a mutex.
 */
#include "net/server_log.hpp"

#include "core/clock.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace velmora::net {
namespace {

struct Filters {
    std::mutex mutex;
    std::vector<LogFilter> list;
};

Filters& filters() {
    static auto* f = new Filters;  // never destroyed: late log lines still find it
    return *f;
}

}  // namespace

void add_server_log_filter(LogFilter filter) {
    auto& f = filters();
    std::lock_guard lock(f.mutex);
    f.list.push_back(std::move(filter));
}

void server_log(LogLevel level, std::string_view message) {
    const LogRecord record{std::string(SERVER_LOGGER), level, std::string(message), Clock::now()};
    std::vector<LogFilter> list;
    {
        auto& f = filters();
        std::lock_guard lock(f.mutex);
        // The filters run on a copy, outside the lock, so one that logs or attaches another filter
        // doesn't deadlock.
        list = f.list;
    }
    for (const auto& filter : list)
        if (!filter(record)) return;
    get_logger(std::string(SERVER_LOGGER)).log(level, message);
}

bool QuietSockets::filter(const LogRecord& record) {
    const std::string& text = record.message;
    // A substring test, as the path varies, while the two texts below must match exactly.
    if (text.find("WebSocket /") != std::string::npos) return false;
    return text != "connection open" && text != "connection closed";
}

}  // namespace velmora::net
