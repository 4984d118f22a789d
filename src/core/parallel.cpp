/*
 * Spreads a loop's indices over the calling thread and, when that thread has helpers set, over
 * tasks posted through them. They all draw indices from one atomic counter in a shared Run, whose
 * lock guards the count of finished bodies and the first error. The caller draws too, so the loop
 * ends even if no posted task ever starts. A task that starts late finds no index left and touches
 * only the Run, which its captured shared_ptr keeps alive.
 */
#include "core/parallel.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace velmora {
namespace {

thread_local const PostHelper* helpers_here = nullptr;

struct Run {
    Run(std::size_t n, const std::function<void(std::size_t)>& b) : count(n), body(&b) {}
    const std::size_t count;
    const std::function<void(std::size_t)>* body;
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::condition_variable all_done;
    std::size_t finished = 0;  // under lock
    std::exception_ptr error;  // under lock

    // Takes pieces until none is left. The body is reached only for a piece
    // taken here, and the caller waits for every taken piece, so it is alive.
    void work() {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            std::exception_ptr failed;
            try {
                (*body)(i);
            } catch (...) {
                failed = std::current_exception();
            }
            std::lock_guard hold(lock);
            if (failed && !error) error = failed;
            if (++finished == count) all_done.notify_all();
        }
    }
};

}  // namespace

const PostHelper* set_thread_helpers(const PostHelper* helpers) {
    const PostHelper* before = helpers_here;
    helpers_here = helpers;
    return before;
}

const PostHelper* thread_helpers() {
    return helpers_here;
}

void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    auto run = std::make_shared<Run>(count, body);
    if (helpers_here != nullptr && threads > 1) {
        // The caller is one of the workers: 3 pieces with 8 threads post min(3, 8) - 1 = 2 tasks.
        const std::size_t extra = std::min(count, threads) - 1;
        for (std::size_t k = 0; k < extra; ++k) (*helpers_here)([run] { run->work(); });
    }
    run->work();
    std::unique_lock hold(run->lock);
    run->all_done.wait(hold, [&] { return run->finished == run->count; });
    if (run->error) std::rethrow_exception(run->error);
}

}  // namespace velmora
