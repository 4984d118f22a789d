#include "net/async_sync.hpp"

namespace velmora::net {

asio::awaitable<void> AsyncMutex::lock() {
    if (!locked_) {
        locked_ = true;
        co_return;
    }
    // unlock() hands the lock over by picking this waiter; locked_ stays true.
    co_await waiters_.wait();
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::scoped_lock() {
    co_await lock();
    co_return Guard(this);
}

bool AsyncMutex::try_lock() {
    if (locked_) return false;
    locked_ = true;
    return true;
}

void AsyncMutex::unlock() {
    if (!waiters_.notify_one()) locked_ = false;
}

void AsyncEvent::set() {
    set_ = true;
    waiters_.notify_all();
}

asio::awaitable<void> AsyncEvent::wait() {
    if (set_) co_return;
    co_await waiters_.wait();
}

}  // namespace velmora::net
