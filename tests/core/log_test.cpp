/*
 * Sends records through loggers and checks what reaches the attached handlers or standard error.
 * The fixture turns standard error output off before a test; afterwards it detaches the handlers
 * and restores the INFO level, standard error and the clock, because those settings belong to the
 * whole process and would carry over into the next test. Most tests attach a collector, log a few
 * records and compare what it kept. The tests of standard error itself swap the file descriptor
 * for a temporary file around the logging calls.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "core/clock.hpp"

namespace velmora {
namespace {

// Seconds since the epoch of 13:05:09 local time today, plus `fraction`.
double local_time_13_05_09(double fraction) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_hour = 13;
    t.tm_min = 5;
    t.tm_sec = 9;
    // -1 lets mktime work out whether daylight saving applies at 13:05 on this day. The flag
    // localtime_r left describes the current moment, which can differ on a day when the clocks
    // change.
    t.tm_isdst = -1;
    return static_cast<double>(std::mktime(&t)) + fraction;
}

// Keeps a copy of the records it is given, under a lock because emit runs on whichever thread
// logs.
struct Collector : LogHandler {
    std::mutex mutex;
    std::vector<LogRecord> records;
    void emit(const LogRecord& r) override {
        std::lock_guard lock(mutex);
        records.push_back(r);
    }
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.logger + ":" + r.message);
        return out;
    }
};

class Log : public ::testing::Test {
protected:
    void SetUp() override { set_stderr_logging(false); }
    void TearDown() override {
        // AttachTwiceDeliversOnceAndRemoveDetaches has already removed its handler by this point,
        // so removing one that is no longer attached must do no harm.
        for (const auto& h : attached_) remove_log_handler(h);
        set_log_level(LogLevel::INFO);
        set_stderr_logging(true);
        Clock::reset();
    }
    // Hands back the concrete handler type, so that a test can go on calling members such as
    // messages(), while attached_ remembers the handler for TearDown.
    template <class H>
    std::shared_ptr<H> attach(const std::string& name, std::shared_ptr<H> h) {
        add_log_handler(name, h);
        attached_.push_back(h);
        return h;
    }
    std::shared_ptr<Collector> collect(const std::string& name) {
        return attach(name, std::make_shared<Collector>());
    }

private:
    std::vector<std::shared_ptr<LogHandler>> attached_;
};

struct LineCase {
    const char* name;
    LogLevel level;
    const char* expected;
};

class LogLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogLine, PadsTheLevelToSeven) {
    // The 0.999 shows that seconds are cut and not rounded: the expected text stays at 13:05:09.
    const LogRecord r{"velmora", GetParam().level, "started", local_time_13_05_09(0.999)};
    EXPECT_EQ(format_log_line(r), GetParam().expected);
}

// The level is filled up to seven characters and one space follows, so INFO is followed by four
// spaces. CRITICAL has eight letters, gets no filling and pushes the message one column to the
// right.
INSTANTIATE_TEST_SUITE_P(Log, LogLine,
                         ::testing::Values(LineCase{"debug", LogLevel::DEBUG, "13:05:09 DEBUG   started"},
                                           LineCase{"info", LogLevel::INFO, "13:05:09 INFO    started"},
                                           LineCase{"warning", LogLevel::WARNING, "13:05:09 WARNING started"},
                                           LineCase{"error", LogLevel::ERROR, "13:05:09 ERROR   started"},
                                           LineCase{"critical_runs_past", LogLevel::CRITICAL,
                                                    "13:05:09 CRITICAL started"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Log, HandlerSeesItsLoggerAndEveryLoggerUnderIt) {
    const auto velmora = collect("velmora");
    const auto root = collect("");
    get_logger("velmora").info("a");
    get_logger("velmora.config").info("b");
    // Shares the first letters but has no dot after "velmora", so it is not a child of that
    // logger. The next name holds it as the last part, which does not count either. The handler at
    // the empty name gets all four records.
    get_logger("velmoraX").info("c");
    get_logger("other.velmora").info("d");
    EXPECT_EQ(velmora->messages(), (std::vector<std::string>{"velmora:a", "velmora.config:b"}));
    EXPECT_EQ(root->messages().size(), 4u);
}

TEST_F(Log, RecordCarriesNameLevelAndClockTime) {
    Clock::set_for_test([] { return 1234.5; }, nullptr);
    const auto h = collect("velmora.jobs");
    get_logger("velmora.jobs.queue").warning("slow");
    ASSERT_EQ(h->records.size(), 1u);
    EXPECT_EQ(h->records[0].logger, "velmora.jobs.queue");
    EXPECT_EQ(h->records[0].level, LogLevel::WARNING);
    EXPECT_EQ(h->records[0].message, "slow");
    EXPECT_EQ(h->records[0].created, 1234.5);
}

TEST_F(Log, RecordsBelowTheLevelAreDropped) {
    const auto h = collect("");
    get_logger("x").debug("hidden by default");
    set_log_level(LogLevel::WARNING);
    get_logger("x").info("hidden");
    get_logger("x").warning("shown");
    get_logger("x").critical("shown too");
    EXPECT_EQ(h->messages(), (std::vector<std::string>{"x:shown", "x:shown too"}));
}

TEST_F(Log, AttachTwiceDeliversOnceAndRemoveDetaches) {
    const auto h = collect("app");
    // Attaching the same handler under the same name again must not add a second delivery.
    add_log_handler("app", h);
    get_logger("app").info("once");
    remove_log_handler(h);
    get_logger("app").info("gone");
    EXPECT_EQ(h->messages(), (std::vector<std::string>{"app:once"}));
}

TEST_F(Log, DeeperHandlerRunsFirst) {
    std::vector<std::string> order;
    struct Named : LogHandler {
        // Refers to a vector in the test body, which is gone by the time TearDown detaches the
        // handler, so nothing may log under these names in between.
        std::vector<std::string>& order;
        std::string name;
        Named(std::vector<std::string>& o, std::string n) : order(o), name(std::move(n)) {}
        void emit(const LogRecord&) override { order.push_back(name); }
    };
    attach("", std::make_shared<Named>(order, "root"));
    attach("a", std::make_shared<Named>(order, "a"));
    attach("a.b", std::make_shared<Named>(order, "a.b"));
    get_logger("a.b.c").info("x");
    EXPECT_EQ(order, (std::vector<std::string>{"a.b", "a", "root"}));
}

TEST_F(Log, HandlerThatLogsDoesNotDeadlock) {
    struct Forwarder : LogHandler {
        // Logs from inside emit, which would hang if a plain mutex were held while handlers run.
        // The record goes to "feed", outside "source", so this handler is not called again for its
        // own output.
        void emit(const LogRecord& r) override { get_logger("feed").info("saw " + r.message); }
    };
    attach("source", std::make_shared<Forwarder>());
    const auto feed = collect("feed");
    get_logger("source").info("event");
    EXPECT_EQ(feed->messages(), (std::vector<std::string>{"feed:saw event"}));
}

TEST_F(Log, ThrowingHandlerDoesNotStopOthers) {
    struct Thrower : LogHandler {
        void emit(const LogRecord&) override { throw std::runtime_error("handler broke"); }
    };
    // Sits deeper than the collector and therefore runs first, so the collector's record proves
    // that delivery went on after the exception.
    attach("svc.x", std::make_shared<Thrower>());
    const auto h = collect("svc");
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(get_logger("svc.x").error("boom"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h->messages(), (std::vector<std::string>{"svc.x:boom"}));
    EXPECT_NE(err.find("handler broke"), std::string::npos);
}

// Runs `fn` with standard error pointed at a file and returns what it wrote.
template <class Fn>
std::string capture_stderr_fd(Fn&& fn) {
    // The process id keeps test processes that run at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() / ("velmora_log_" + std::to_string(::getpid()));
    const int file = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    // Holds on to the real standard error, so that it can be put back after fn. Swapping the
    // descriptor also catches output that bypasses the C and C++ streams.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    fn();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::filesystem::remove(path);
    return ss.str();
}

TEST_F(Log, StandardErrorGetsTheLine) {
    Clock::set_for_test([] { return local_time_13_05_09(0.25); }, nullptr);
    const std::string out = capture_stderr_fd([] {
        set_stderr_logging(true);
        get_logger("velmora").info("Server ready");
        get_logger("velmora").debug("not written");
        set_stderr_logging(false);
        get_logger("velmora").info("not written either");
    });
    EXPECT_EQ(out, "13:05:09 INFO    Server ready\n");
}

TEST_F(Log, LinesFromManyThreadsStayWhole) {
    const std::string out = capture_stderr_fd([] {
        set_stderr_logging(true);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < 200; ++i)
                    get_logger("t").info("thread " + std::to_string(t) + " line " + std::to_string(i));
            });
        for (auto& th : threads) th.join();
        set_stderr_logging(false);
    });
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // Skips the eight characters of the time, then expects a space, the padded level and the
        // start of the message, 14 characters in all. Text mixed in from another thread would
        // shift or break this, or change the count of 4 * 200 = 800 lines.
        EXPECT_EQ(line.substr(8, 14), " INFO    threa") << line;
    }
    EXPECT_EQ(count, 800);
}

}  // namespace
}  // namespace velmora
