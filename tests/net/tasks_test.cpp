// The loop's task toolkit: blocking work on the pool, tasks and their
// cancellation, the FIFO mutex, events and time limits.
#include "net/tasks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace velmora::net {
namespace {

using namespace std::chrono_literals;

// Drives the coroutine toolkit on one io_context that run_awaitable runs in the test's own thread.
// A typical test spawns tasks, sleeps briefly so that they reach a suspension, then cancels,
// releases or sets something and joins them to see the outcome. Coroutines and test share that
// thread, so plain counters and flags do; only functions given to run_blocking run elsewhere.
// Cancellation arrives as a system_error with operation_aborted, which is what is_aborted looks
// for; its pointer must not be null.
bool is_aborted(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& err) {
        return err.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

class Tasks : public ::testing::Test {
protected:
    asio::io_context io;
};

TEST_F(Tasks, RunBlockingReturnsOnTheLoop) {
    // Taken before the loop runs; as run_awaitable uses the calling thread, this is the loop's
    // thread too.
    const auto loop_thread = std::this_thread::get_id();
    const auto result = run_awaitable(io, [&]() -> asio::awaitable<std::pair<bool, bool>> {
        const bool off_loop =
            co_await run_blocking([&] { return std::this_thread::get_id() != loop_thread; });
        co_return std::pair{off_loop, std::this_thread::get_id() == loop_thread};
    }());
    EXPECT_TRUE(result.first) << "fn runs on a worker";
    EXPECT_TRUE(result.second) << "the coroutine resumes on the loop";
}

TEST_F(Tasks, RunBlockingPassesTheException) {
    // The exception crosses from the worker to the coroutine and out of run_awaitable, and must
    // keep its type on the way.
    EXPECT_THROW(
        run_awaitable(io,
                      []() -> asio::awaitable<void> {
                          co_await run_blocking([]() -> int { throw std::out_of_range("no such item"); });
                      }()),
        std::out_of_range);
}

TEST_F(Tasks, RunBlockingCancelledWaitsForFnThenAborts) {
    // Atomic because the test's thread and the worker use them at the same time.
    std::atomic<bool> release{false};
    std::atomic<bool> fn_done{false};
    bool used_local_after = false;
    // Declared outside the coroutine so that its state can still be asked for after the loop has
    // finished.
    Task task;
    const auto body = [&]() -> asio::awaitable<void> {
        // Lives in the coroutine's frame, and the worker reads it by reference. The frame must
        // therefore outlast the function even when the task is cancelled.
        std::string local = "kept alive";
        co_await run_blocking([&] {
            while (!release) std::this_thread::sleep_for(1ms);
            used_local_after = local == "kept alive";  // the frame is still there
            fn_done = true;
            return std::string(1000, 'x');
        });
        ADD_FAILURE() << "a cancelled run_blocking must not resume normally";
    };
    run_awaitable(io, [&]() -> asio::awaitable<void> {
        task = Task::spawn(co_await asio::this_coro::executor, body(), "blocking");
        // Gives the worker time to enter its waiting loop, so the cancel meets a function that is
        // already running.
        co_await sleep_for(5ms);
        task.cancel();
        // Set only after the cancel: join cannot finish before the function does, and the function
        // reads local after the cancellation.
        release = true;
        try {
            co_await task.join();
        } catch (...) {
            EXPECT_TRUE(is_aborted(std::current_exception()));
        }
    }());
    EXPECT_TRUE(fn_done);
    EXPECT_TRUE(used_local_after);
    EXPECT_TRUE(task.cancelled());
}

TEST_F(Tasks, CancelRunsTheTaskCleanUp) {
    bool cleaned = false;
    bool after = false;
    run_awaitable(io, [&]() -> asio::awaitable<void> {
        struct CleanUp {
            bool& flag;
            ~CleanUp() { flag = true; }
        };
        // The flags come in as parameters: the coroutine outlives this
        // statement's closure, so it must not reach them through captures.
        auto task = Task::spawn(co_await asio::this_coro::executor,
                                [](bool& cleaned_flag, bool& after_flag) -> asio::awaitable<void> {
                                    CleanUp guard{cleaned_flag};
                                    AsyncEvent never;
                                    co_await never.wait();
                                    after_flag = true;
                                }(cleaned, after));
        // Lets the task run up to its wait, so the guard exists by the time of the cancel.
        co_await sleep_for(1ms);
        EXPECT_FALSE(task.done());
        task.cancel();
        EXPECT_THROW(co_await task.join(), boost::system::system_error);
        EXPECT_TRUE(task.cancelled());
    }());
    EXPECT_TRUE(cleaned);
    // The cancelled wait throws, so the line after it is never reached, while the guard's
    // destructor runs during unwinding.
    EXPECT_FALSE(after);
}

TEST_F(Tasks, CancelBeforeStartNeverRunsTheBody) {
    bool ran = false;
    run_awaitable(io, [&]() -> asio::awaitable<void> {
        auto task = Task::spawn(co_await asio::this_coro::executor, [&]() -> asio::awaitable<void> {
            ran = true;
            co_return;
        }());
        // Nothing is awaited between spawn and cancel, so the loop has had no chance to start the
        // body.
        task.cancel();
        EXPECT_THROW(co_await task.join(), boost::system::system_error);
    }());
    EXPECT_FALSE(ran);
}

TEST_F(Tasks, JoinRethrowsTheTaskError) {
    run_awaitable(io, [&]() -> asio::awaitable<void> {
        auto task = Task::spawn(co_await asio::this_coro::executor, []() -> asio::awaitable<void> {
            // Puts off the failure until join is already waiting, so the error has to wake the
            // waiter.
            co_await sleep_for(1ms);
            throw std::runtime_error("task failed");
        }());
        try {
            co_await task.join();
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "task failed");
        }
        EXPECT_TRUE(task.done());
        // Ending with an error of its own makes a task done but not cancelled.
        EXPECT_FALSE(task.cancelled());
    }());
}

TEST_F(Tasks, MutexServesWaitersInArrivalOrder) {
    std::vector<int> order;
    run_awaitable(io, [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        AsyncMutex mutex;
        // Held while the tasks are spawned, so that all five have to queue.
        auto holder = co_await mutex.scoped_lock();
        std::vector<Task> waiters;
        for (int i = 0; i < 5; ++i) {
            waiters.push_back(
                Task::spawn(ex, [](AsyncMutex& m, std::vector<int>& out, int id) -> asio::awaitable<void> {
                    auto g = co_await m.scoped_lock();
                    out.push_back(id);
                    co_await sleep_for(1ms);  // hold it across a suspension
                }(mutex, order, i)));
            co_await sleep_for(1ms);  // the waiters queue in order 0..4
        }
        // A newcomer's try_lock cannot barge in ahead of the queue.
        holder.release();
        // Nothing is awaited since the release, so no waiter has run yet. The mutex must already
        // count as taken for the first in the queue.
        EXPECT_FALSE(mutex.try_lock());
        for (auto& w : waiters) co_await w.join();
        // Each waiter's guard unlocks at the end of its coroutine, so after the last join nobody
        // holds the mutex.
        EXPECT_FALSE(mutex.locked());
    }());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(Tasks, CancelledMutexWaiterLeavesTheQueue) {
    std::vector<int> order;
    run_awaitable(io, [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        AsyncMutex mutex;
        // Locked without a guard, so the test has to call unlock() itself further down.
        co_await mutex.lock();
        // Has no captures and takes everything as parameters, so both coroutines depend only on
        // objects that outlive them.
        auto waiter = [](AsyncMutex& m, std::vector<int>& out, int id) -> asio::awaitable<void> {
            auto g = co_await m.scoped_lock();
            out.push_back(id);
        };
        auto first = Task::spawn(ex, waiter(mutex, order, 1));
        co_await sleep_for(1ms);
        auto second = Task::spawn(ex, waiter(mutex, order, 2));
        co_await sleep_for(1ms);
        // The first waiter is at the head of the queue. If it stayed there, unlock would pass the
        // mutex to a task that has ended, and joining the second would never return.
        first.cancel();
        EXPECT_THROW(co_await first.join(), boost::system::system_error);
        mutex.unlock();
        co_await second.join();
        EXPECT_FALSE(mutex.locked());
    }());
    EXPECT_EQ(order, (std::vector<int>{2}));
}

TEST_F(Tasks, EventWakesEveryWaiter) {
    run_awaitable(io, [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        AsyncEvent event;
        int woken = 0;
        std::vector<Task> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.push_back(Task::spawn(ex, [](AsyncEvent& e, int& n) -> asio::awaitable<void> {
                co_await e.wait();
                ++n;
            }(event, woken)));
        // Time for all three to reach their wait; the count of 0 shows that none got through
        // early.
        co_await sleep_for(1ms);
        EXPECT_EQ(woken, 0);
        event.set();
        // Joining them all also keeps event and woken, which the tasks hold by reference, alive
        // long enough.
        for (auto& w : waiters) co_await w.join();
        EXPECT_EQ(woken, 3);
        co_await event.wait();  // set: returns at once
        event.clear();
        EXPECT_FALSE(event.is_set());
    }());
}

TEST_F(Tasks, WithTimeoutPassesValueOrThrowsTimeoutError) {
    run_awaitable(io, [&]() -> asio::awaitable<void> {
        // The operation finishes at once, far inside its 10 seconds, so its value comes through.
        const int v = co_await with_timeout([]() -> asio::awaitable<int> { co_return 7; }(), 10s);
        EXPECT_EQ(v, 7);

        bool cleaned = false;
        try {
            co_await with_timeout(
                [](bool& flag) -> asio::awaitable<void> {
                    struct CleanUp {
                        bool& f;
                        ~CleanUp() { f = true; }
                    } guard{flag};
                    AsyncEvent never;
                    co_await never.wait();
                }(cleaned),
                5ms);
            ADD_FAILURE() << "no TimeoutError";
        } catch (const TimeoutError& e) {
            // The error carries an empty text, so callers have to recognise it by its type.
            EXPECT_STREQ(e.what(), "");
        }
        // Read straight after the catch: the operation must be fully unwound before the time limit
        // is reported.
        EXPECT_TRUE(cleaned) << "the timed-out operation ran its clean-up";

        EXPECT_THROW(co_await with_timeout(
                         []() -> asio::awaitable<void> {
                             throw std::logic_error("own error");
                             // Never reached, but it makes the lambda a coroutine. Without it, the
                             // exception would be thrown while the argument is built, before
                             // with_timeout is entered.
                             co_return;
                         }(),
                         10s),
                     std::logic_error);
    }());
}

TEST_F(Tasks, WaitAnyReturnsTheFirstAndCancelsTheRest) {
    run_awaitable(io, [&]() -> asio::awaitable<void> {
        bool slow_cancelled = false;
        std::vector<asio::awaitable<void>> ops;
        // Operation 0 can end only by cancellation, so the result must be index 1, the short
        // sleep.
        ops.push_back([](bool& flag) -> asio::awaitable<void> {
            try {
                AsyncEvent never;
                co_await never.wait();
            } catch (const boost::system::system_error&) {
                flag = true;
                // Passed on, so that the operation still ends as cancelled and not as a success.
                throw;
            }
        }(slow_cancelled));
        ops.push_back([]() -> asio::awaitable<void> { co_await sleep_for(1ms); }());
        EXPECT_EQ(co_await wait_any(std::move(ops)), 1u);
        // Checked without another wait, so wait_any must let the cancelled operation unwind before
        // it returns.
        EXPECT_TRUE(slow_cancelled);
    }());
}

TEST_F(Tasks, WaitAllStopsAtTheFirstErrorAndCancelsTheRest) {
    run_awaitable(io, [&]() -> asio::awaitable<void> {
        int finished = 0;
        bool cancelled = false;
        std::vector<asio::awaitable<void>> ok;
        for (int i = 0; i < 3; ++i)
            ok.push_back([](int& n) -> asio::awaitable<void> {
                co_await sleep_for(1ms);
                ++n;
            }(finished));
        // Without errors, it returns only when all three have finished, so the count is complete
        // here.
        co_await wait_all(std::move(ok));
        EXPECT_EQ(finished, 3);

        std::vector<asio::awaitable<void>> failing;
        failing.push_back([]() -> asio::awaitable<void> {
            co_await sleep_for(1ms);
            throw std::runtime_error("first failure");
        }());
        failing.push_back([](bool& flag) -> asio::awaitable<void> {
            try {
                AsyncEvent never;
                co_await never.wait();
            } catch (const boost::system::system_error&) {
                flag = true;
                throw;
            }
        }(cancelled));
        try {
            // Two errors arise, the failure and the cancellation it causes in the other operation.
            // The one that came first must be reported, not operation_aborted.
            co_await wait_all(std::move(failing));
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "first failure");
        }
        // As with wait_any, the cancelled operation has already run its handler when the error
        // arrives.
        EXPECT_TRUE(cancelled);
    }());
}

TEST_F(Tasks, StopSignalCompletesTheWait) {
    const int signo = run_awaitable(io, []() -> asio::awaitable<int> {
        auto ex = co_await asio::this_coro::executor;
        // Spawned before the wait starts, but its sleep gives wait_for_stop_signal time to take
        // over the signal. Raised earlier, SIGTERM would by default end the test process.
        asio::co_spawn(
            ex,
            []() -> asio::awaitable<void> {
                co_await sleep_for(1ms);
                std::raise(SIGTERM);
            }(),
            asio::detached);
        co_return co_await wait_for_stop_signal();
    }());
    EXPECT_EQ(signo, SIGTERM);
}

}  // namespace
}  // namespace velmora::net
