#include "core/log.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>
#include <vector>

#include <unistd.h>

#include "core/clock.hpp"
#include "core/write_all.hpp"

namespace velmora {
namespace {

struct Attachment {
    std::string logger;  // "" is the root: every record
    std::shared_ptr<LogHandler> handler;
};

struct Registry {
    std::mutex mutex;
    std::vector<Attachment> attachments;
};

// Never destroyed, so a thread that logs while the process exits still finds it.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

std::atomic<int> g_level{static_cast<int>(LogLevel::INFO)};
std::atomic<bool> g_stderr{true};

bool is_under(std::string_view logger, std::string_view name) {
    if (name.empty() || logger == name) return true;
    return logger.size() > name.size() && logger.starts_with(name) && logger[name.size()] == '.';
}

// One write call per line (barring a partial write), serialised so lines
// from several threads never interleave.
void write_stderr(std::string_view text) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // A line that cannot be written is dropped: logging never fails.
    (void)write_all(STDERR_FILENO, text);
}

}  // namespace

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::DEBUG:
            return "DEBUG";
        case LogLevel::INFO:
            return "INFO";
        case LogLevel::WARNING:
            return "WARNING";
        case LogLevel::ERROR:
            return "ERROR";
        case LogLevel::CRITICAL:
            return "CRITICAL";
    }
    return "UNKNOWN";
}

std::string format_log_line(const LogRecord& record) {
    const auto seconds = static_cast<std::time_t>(std::floor(record.created));
    std::tm local{};
    localtime_r(&seconds, &local);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);

    const std::string_view level = level_name(record.level);
    std::string line;
    line.reserve(17 + record.message.size());
    line += clock;
    line += ' ';
    line += level;
    if (level.size() < 7) line.append(7 - level.size(), ' ');
    line += ' ';
    line += record.message;
    return line;
}

void Logger::log(LogLevel level, std::string_view message) const {
    if (static_cast<int>(level) < g_level.load(std::memory_order_relaxed)) return;
    const LogRecord record{name_, level, std::string(message), Clock::now()};

    // Handlers run outside the lock, so one that logs (or attaches a handler)
    // does not deadlock. The deepest attachment runs first, as a record
    // travels from its own logger up to the root.
    std::vector<Attachment> targets;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        for (const auto& a : reg.attachments)
            if (is_under(name_, a.logger)) targets.push_back(a);
    }
    std::stable_sort(targets.begin(), targets.end(), [](const Attachment& a, const Attachment& b) {
        return a.logger.size() > b.logger.size();
    });
    for (const auto& t : targets) {
        try {
            t.handler->emit(record);
        } catch (const std::exception& e) {
            write_stderr(std::string("--- Logging error ---\n") + e.what() + "\n");
        }
    }
    if (g_stderr.load(std::memory_order_relaxed)) write_stderr(format_log_line(record) + "\n");
}

Logger get_logger(std::string name) {
    return Logger(std::move(name));
}

void set_log_level(LogLevel level) {
    g_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

void add_log_handler(const std::string& logger_name, std::shared_ptr<LogHandler> handler) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    for (const auto& a : reg.attachments)
        if (a.logger == logger_name && a.handler == handler) return;
    reg.attachments.push_back({logger_name, std::move(handler)});
}

void remove_log_handler(const std::shared_ptr<LogHandler>& handler) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::erase_if(reg.attachments, [&](const Attachment& a) { return a.handler == handler; });
}

void set_stderr_logging(bool on) {
    g_stderr.store(on, std::memory_order_relaxed);
}

}  // namespace velmora
