// An unbounded first-in first-out queue between coroutines of the loop
// (asyncio.Queue without a size limit): putting never waits, taking waits
// while the queue is empty. Loop-only: every member is called on the loop.
#pragma once

#include "net/wait_queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <utility>

namespace velmora::net {

template <class T>
class AsyncQueue {
public:
    AsyncQueue() = default;
    AsyncQueue(const AsyncQueue&) = delete;
    AsyncQueue& operator=(const AsyncQueue&) = delete;

    void put(T item) {
        items_.push_back(std::move(item));
        waiters_.notify_one();
    }

    // The oldest item, waiting for one when there is none. A cancelled
    // taker throws operation_aborted and takes nothing.
    boost::asio::awaitable<T> get() {
        while (items_.empty()) co_await waiters_.wait();
        T item = std::move(items_.front());
        items_.pop_front();
        // Another item may be waiting for a taker that was woken for this one.
        if (!items_.empty()) waiters_.notify_one();
        co_return item;
    }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

private:
    std::deque<T> items_;
    detail::WaitQueue waiters_;
};

}  // namespace velmora::net
