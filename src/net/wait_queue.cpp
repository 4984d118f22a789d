#include "net/wait_queue.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::net::detail {

namespace asio = boost::asio;
using boost::system::error_code;

struct WaitQueue::Waiter {
    // Built in place: Asio 1.26's move assignment of any_completion_handler
    // recurses without end, so it is never assigned.
    template <class Handler>
    explicit Waiter(Handler&& h)
        : executor(asio::get_associated_executor(h)), handler(std::forward<Handler>(h)) {}

    asio::any_io_executor executor;
    asio::any_completion_handler<void(error_code)> handler;
    asio::cancellation_slot slot;
    bool queued = true;

    // Resumes the waiter through its own executor, never inline. The slot is
    // left alone when the cancellation handler itself calls this (clearing
    // it would destroy the running handler); that handler then does nothing
    // if called again.
    void complete(error_code ec, bool from_cancel = false) {
        queued = false;
        if (!from_cancel && slot.is_connected()) slot.clear();
        asio::post(executor, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
    }
};

WaitQueue::~WaitQueue() {
    auto waiters = std::move(waiters_);
    for (auto& w : waiters) w->complete(asio::error::operation_aborted);
}

asio::awaitable<void> WaitQueue::wait() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(error_code)>(
        [this](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto w = std::make_shared<Waiter>(std::move(handler));
            w->slot = slot;
            auto it = waiters_.insert(waiters_.end(), w);
            if (w->slot.is_connected()) {
                w->slot.assign([this, it, weak = std::weak_ptr<Waiter>(w)](asio::cancellation_type) {
                    auto self = weak.lock();
                    if (!self || !self->queued) return;
                    waiters_.erase(it);
                    self->complete(asio::error::operation_aborted, true);
                });
            }
        },
        asio::use_awaitable);
}

bool WaitQueue::notify_one() {
    if (waiters_.empty()) return false;
    auto w = std::move(waiters_.front());
    waiters_.pop_front();
    w->complete({});
    return true;
}

void WaitQueue::notify_all() {
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& w : waiters) w->complete({});
}

}  // namespace velmora::net::detail
