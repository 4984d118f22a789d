// A FIFO of suspended coroutines, the building block of AsyncMutex and
// AsyncEvent. Loop-only: every member is called on the loop thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <list>
#include <memory>

namespace velmora::net::detail {

class WaitQueue {
public:
    WaitQueue() = default;
    WaitQueue(const WaitQueue&) = delete;
    WaitQueue& operator=(const WaitQueue&) = delete;
    // Waiters still queued are resumed with operation_aborted.
    ~WaitQueue();

    // Suspends until notify_one()/notify_all() picks this waiter. A
    // cancellation of the awaiting coroutine removes it from the queue and
    // throws operation_aborted; once picked, a waiter is no longer
    // cancellable and always resumes normally.
    boost::asio::awaitable<void> wait();

    // Resumes the oldest waiter (later, through its executor); false when
    // there is none.
    bool notify_one();
    void notify_all();
    bool empty() const { return waiters_.empty(); }

private:
    struct Waiter;
    std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace velmora::net::detail
