// The periodic update check with a scripted check: its interval rule, the
// first check, wake-ups, announcements and its end.
#include "updater/check_loop.hpp"

#include "core/clock.hpp"
#include "net/tasks.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <deque>
#include <stdexcept>

namespace velmora::updater {
namespace {

// Runs the real update loop on an io_context, with its check, event log and broadcast replaced by
// lambdas that record what they receive. A test fills the scripted answers, calls drive with one
// flag per expected check, and then inspects the recorded lists. The interval rule is tested apart
// from the loop, by a table of environment texts.
struct IntervalCase {
    std::string_view name;
    std::string text;
    std::int64_t seconds;
};
class Interval : public ::testing::TestWithParam<IntervalCase> {};
TEST_P(Interval, FromTheEnvironmentText) {
    EXPECT_EQ(update_check_interval(GetParam().text).count(), GetParam().seconds);
}
// Whole numbers, with blanks around them allowed, are held between 5 and 604800 seconds: "0" gives
// 5 and "1000000" gives 604800. Digits beyond 64 bits still count as a number and land on the
// upper end. Other text, such as "2.5" or "6h", falls back to 21600.
INSTANTIATE_TEST_SUITE_P(Loop, Interval,
                         ::testing::Values(IntervalCase{"empty", "", 21600}, IntervalCase{"blank", "  \t", 21600},
                                           IntervalCase{"zero", "0", 5}, IntervalCase{"negative", "-3", 5},
                                           IntervalCase{"too_long", "1000000", 604800},
                                           IntervalCase{"padded", " 30 ", 30}, IntervalCase{"fraction", "2.5", 21600},
                                           IntervalCase{"word", "abc", 21600}, IntervalCase{"unit", "6h", 21600},
                                           IntervalCase{"beyond_64_bits", "99999999999999999999999", 604800}),
                         [](const auto& i) { return std::string(i.param.name); });

JsonObject offering(std::optional<std::string> version) {
    return JsonObject{{"available", true}, {"version", version ? Json(*version) : Json(nullptr)}};
}

class Loop : public ::testing::Test {
protected:
    Loop() {
        // The longest interval the rule allows, so that no regular check falls due while a test
        // runs.
        env.set("VELMORA_UPDATE_CHECK_SEC", "604800");
        deps.wake = std::make_shared<net::AsyncEvent>();
        deps.check = [this](bool force) -> boost::asio::awaitable<JsonObject> {
            // Recorded before the answer is chosen, so a check that throws is counted too; drive
            // waits for this list to grow.
            forced.push_back(force);
            checked_at.push_back(Clock::monotonic());
            if (answers.empty()) co_return JsonObject{{"available", false}};
            JsonObject next = std::move(answers.front());
            answers.pop_front();
            // "raise" is a mark of the script, turned into an exception here and not returned to
            // the loop.
            if (next.contains("raise")) throw std::runtime_error("unexpected");
            co_return next;
        };
        deps.record_event = [this](std::string_view kind, std::string_view message) {
            entries.push_back(std::string(kind) + " " + std::string(message));
        };
        deps.broadcast = [this](Json e) { events.push_back(std::move(e)); };
    }

    // Starts the loop, then for each step waits for the next check (waking
    // the loop first when the step says so); cancels the loop at the end.
    void drive(std::vector<bool> wake_before, bool expect_end = false) {
        // The state comes in as parameters because a coroutine keeps those in its own frame, while
        // captures would stay in the closure object.
        net::run_awaitable(io, [](Loop& t, std::vector<bool> wakes, bool ends) -> boost::asio::awaitable<void> {
            t.started = Clock::monotonic();
            auto task = net::Task::spawn(co_await boost::asio::this_coro::executor, _update_check_loop(t.deps));
            for (bool wake : wakes) {
                // Taken before the wake, so that the check it causes is counted as new.
                const std::size_t before = t.forced.size();
                if (wake) _wake_update_loop(t.deps.wake);
                while (t.forced.size() == before) co_await net::sleep_for(std::chrono::milliseconds(5));
            }
            // The count grows when a check begins. This pause gives the loop time to announce and
            // broadcast the last answer, or to end, before its state is compared.
            co_await net::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(task.done(), ends);
            // Joining after the cancel keeps the loop from outliving the fixture it refers to; an
            // exception coming out of the join is ignored.
            task.cancel();
            try {
                co_await task.join();
            } catch (const std::exception&) {
            }
        }(*this, std::move(wake_before), expect_end));
    }

    velmora::testing::ScopedEnv env;
    boost::asio::io_context io;
    UpdateLoopDeps deps;
    std::deque<JsonObject> answers;
    std::vector<bool> forced;
    std::vector<double> checked_at;
    std::vector<std::string> entries;
    std::vector<Json> events;
    double started = 0;
};

TEST_F(Loop, FirstCheckComesAfterOneAndAHalfSecondsUnforced) {
    drive({false});
    EXPECT_EQ(forced, std::vector<bool>{false});
    // Only a lower bound is tested, since a timer may fire late but not early.
    EXPECT_GE(checked_at[0] - started, 1.5);
}

// The first wake cuts the starting delay short without forcing the check; the second one forces
// it. The event must be clear again afterwards, or it would count as another wake.
TEST_F(Loop, AnEarlyWakeRunsTheFirstCheckUnforcedAndALaterWakeForcesOne) {
    drive({true, true});
    EXPECT_EQ(forced, (std::vector<bool>{false, true}));
    EXPECT_FALSE(deps.wake->is_set());
}

TEST_F(Loop, EachNewVersionIsAnnouncedOnceAndEveryOfferBroadcast) {
    // 1.2.0 is logged again after 1.3.0, so a version is compared with the last one announced, not
    // with all earlier ones. The unavailable answer is not broadcast, which leaves six events from
    // seven answers. An empty or null version is broadcast but not logged.
    answers = {offering("1.2.0"), offering("1.2.0"), offering("1.3.0"), offering("1.2.0"),
               JsonObject{{"available", false}, {"version", "9.9.9"}}, offering(""), offering(std::nullopt)};
    drive({true, true, true, true, true, true, true});
    EXPECT_EQ(entries, (std::vector<std::string>{"update Доступно обновление v1.2.0", "update Доступно обновление v1.3.0",
                                                 "update Доступно обновление v1.2.0"}));
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(serialize(events[0]),
              serialize(JsonObject{{"type", "update"}, {"update", offering("1.2.0")}}));
}

TEST_F(Loop, AnUnexpectedErrorEndsTheLoopQuietly) {
    answers = {JsonObject{{"raise", true}}};
    // The second argument expects the loop to have ended by itself before drive cancels it.
    drive({true}, true);
    // A later wake is heard by nobody.
    _wake_update_loop(deps.wake);
    EXPECT_EQ(forced.size(), 1u);
}

TEST(WakeUpdateLoop, WithoutAnEventDoesNothing) {
    EXPECT_NO_THROW(_wake_update_loop(nullptr));
}

}  // namespace
}  // namespace velmora::updater
