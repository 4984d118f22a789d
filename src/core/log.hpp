// The program's log, shaped like Python's logging: dotted logger names,
// levels, handlers that other parts attach (the activity feed does), and the
// line "%H:%M:%S LEVEL   message" on standard error.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace velmora {

enum class LogLevel : int { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

std::string_view level_name(LogLevel level);

struct LogRecord {
    std::string logger;  // dotted name, e.g. "velmora.config"
    LogLevel level;
    std::string message;  // fully formatted
    double created;       // seconds since the epoch
};

// Receives every record at or above the root level that reaches a logger at or
// under the name it was attached to. May be called from any thread.
class LogHandler {
public:
    virtual ~LogHandler() = default;
    virtual void emit(const LogRecord& record) = 0;
};

// "%H:%M:%S" local time, blank, level name left-aligned in 7, blank, message.
std::string format_log_line(const LogRecord& record);

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    void log(LogLevel level, std::string_view message) const;
    void debug(std::string_view m) const { log(LogLevel::DEBUG, m); }
    void info(std::string_view m) const { log(LogLevel::INFO, m); }
    void warning(std::string_view m) const { log(LogLevel::WARNING, m); }
    void error(std::string_view m) const { log(LogLevel::ERROR, m); }
    void critical(std::string_view m) const { log(LogLevel::CRITICAL, m); }

private:
    std::string name_;
};

Logger get_logger(std::string name);

// Lowest level written (INFO unless changed).
void set_log_level(LogLevel level);
// Attaches `handler` to records of `logger_name` and every logger under it
// ("velmora" receives "velmora.config", not "velmoraX"; "" receives all).
// Attaching the same handler to the same name twice has no effect. A handler
// that throws does not stop the others; the error goes to standard error.
void add_log_handler(const std::string& logger_name, std::shared_ptr<LogHandler> handler);
// Detaches `handler` from every name; a record already on its way may still reach it.
void remove_log_handler(const std::shared_ptr<LogHandler>& handler);
// Whether the standard-error line handler writes (tests turn it off).
void set_stderr_logging(bool on);

}  // namespace velmora
