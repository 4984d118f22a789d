// parallel_for: every piece once, on helpers when the thread has them, the
// first failure thrown after all pieces ended, and helpers that start late
// finding nothing to do.
#include "core/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// Helpers that run each task on a thread of its own, at once or only when
// let go.
struct Helpers {
    std::mutex lock;
    std::vector<std::thread> threads;
    std::vector<std::function<void()>> held;
    bool hold = false;
    PostHelper post = [this](std::function<void()> task) {
        std::lock_guard guard(lock);
        if (hold)
            held.push_back(std::move(task));
        else
            threads.emplace_back(std::move(task));
    };
    ~Helpers() {
        for (auto& task : held) threads.emplace_back(std::move(task));
        for (auto& t : threads) t.join();
    }
};

TEST(ParallelFor, RunsEveryPieceOnceOnTheHelpersToo) {
    Helpers helpers;
    std::vector<std::atomic<int>> runs(200);
    std::mutex lock;
    std::set<std::thread::id> threads;
    const PostHelper* before = set_thread_helpers(&helpers.post);
    parallel_for(runs.size(), 4, [&](std::size_t i) {
        ++runs[i];
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard guard(lock);
        threads.insert(std::this_thread::get_id());
    });
    set_thread_helpers(before);
    for (const auto& n : runs) EXPECT_EQ(n.load(), 1);
    EXPECT_GT(threads.size(), 1u);
    EXPECT_LE(threads.size(), 4u);
}

TEST(ParallelFor, ThrowsTheFailureAfterEveryPieceEnded) {
    Helpers helpers;
    std::atomic<int> ended{0};
    const PostHelper* before = set_thread_helpers(&helpers.post);
    EXPECT_THROW(parallel_for(50, 8,
                              [&](std::size_t i) {
                                  ++ended;
                                  if (i == 7) throw std::runtime_error("piece 7");
                              }),
                 std::runtime_error);
    set_thread_helpers(before);
    EXPECT_EQ(ended.load(), 50);
}

TEST(ParallelFor, WorksAloneWhenNoHelperComes) {
    Helpers helpers;
    helpers.hold = true;  // a pool whose threads are all busy
    std::vector<int> runs(30, 0);
    const PostHelper* before = set_thread_helpers(&helpers.post);
    parallel_for(runs.size(), 8, [&](std::size_t i) { ++runs[i]; });
    set_thread_helpers(before);
    EXPECT_EQ(runs, std::vector<int>(30, 1));
    // The held helpers run after parallel_for returned, and touch nothing.
}

TEST(ParallelFor, OffThePoolRunsOnTheCallingThread) {
    std::set<std::thread::id> threads;
    parallel_for(10, 8, [&](std::size_t) { threads.insert(std::this_thread::get_id()); });
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
}  // namespace velmora
