#include "net/loop.hpp"

#include "core/parallel.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <csignal>
#include <memory>

namespace velmora::net {
namespace {

using boost::system::error_code;

// The worker pool lives as a service of the loop's io_context: one pool per
// loop, created at the first blocking call and stopped and joined when the
// io_context shuts down, before the loop's own queues are torn down.
class WorkerPoolService : public asio::execution_context::service {
public:
    using key_type = WorkerPoolService;
    static inline asio::execution_context::id id;

    explicit WorkerPoolService(asio::execution_context& ctx)
        : asio::execution_context::service(ctx),
          pool_(std::min(32u, std::max(1u, std::thread::hardware_concurrency()) + 4u)),
          helpers_([this](std::function<void()> piece) { asio::post(pool_, std::move(piece)); }) {}

    asio::thread_pool& pool() { return pool_; }
    // What a job's parallel_for hands its pieces to: this pool.
    const PostHelper& helpers() const { return helpers_; }

private:
    void shutdown() override {
        pool_.stop();
        pool_.join();
    }

    asio::thread_pool pool_;
    PostHelper helpers_;
};

}  // namespace

void EventLoop::run() {
    thread_ = std::this_thread::get_id();
    io_.restart();
    io_.run();
    thread_ = {};
}

namespace detail {

asio::awaitable<void> run_on_pool(std::function<void()> job) {
    auto ex = co_await asio::this_coro::executor;
    auto& ctx = asio::query(ex, asio::execution::context);
    auto& service = asio::use_service<WorkerPoolService>(ctx);
    auto& pool = service.pool();

    // Set on the loop by a cancellation; read on the loop when the job is done.
    auto cancelled = std::make_shared<bool>(false);
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(error_code)>(
        [&](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.assign([cancelled](asio::cancellation_type) { *cancelled = true; });
            // Keeps the loop's run() from returning while the job is away.
            asio::any_io_executor work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
            asio::post(pool, [job = std::move(job), handler = std::move(handler), work, cancelled,
                              &service]() mutable {
                const PostHelper* before = set_thread_helpers(&service.helpers());
                job();
                set_thread_helpers(before);
                asio::post(work, [handler = std::move(handler), work, cancelled]() mutable {
                    asio::get_associated_cancellation_slot(handler).clear();
                    std::move(handler)(*cancelled ? error_code(asio::error::operation_aborted)
                                                  : error_code());
                });
            });
        },
        asio::use_awaitable);
}

}  // namespace detail

asio::awaitable<int> wait_for_stop_signal() {
    asio::signal_set signals(co_await asio::this_coro::executor, SIGINT, SIGTERM);
    const int signo = co_await signals.async_wait(asio::use_awaitable);
    co_return signo;
}

}  // namespace velmora::net
