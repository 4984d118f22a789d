// Coroutine locks and events on the loop (asyncio.Lock and asyncio.Event).
// Loop-only: every member is called on the loop thread.
#pragma once

#include "net/asio.hpp"
#include "net/wait_queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <utility>

namespace velmora::net {

// A mutex for coroutines. Waiters get the lock in the order they asked for it
// (unlock hands it straight to the oldest waiter, so nobody can barge in).
// Not re-entrant: locking it again from its holder waits for ever.
class AsyncMutex {
public:
    // Holds the lock and releases it when destroyed.
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (m_) std::exchange(m_, nullptr)->unlock();
        }

    private:
        AsyncMutex* m_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits for the lock. A cancelled waiter leaves the queue and throws
    // operation_aborted without having taken it.
    boost::asio::awaitable<void> lock();
    // lock(), returning the guard that unlocks.
    boost::asio::awaitable<Guard> scoped_lock();
    bool try_lock();
    void unlock();
    bool locked() const { return locked_; }

private:
    bool locked_ = false;
    detail::WaitQueue waiters_;
};

// An event flag for coroutines: wait() returns at once while it is set and
// otherwise suspends until set() is called.
class AsyncEvent {
public:
    AsyncEvent() = default;
    AsyncEvent(const AsyncEvent&) = delete;
    AsyncEvent& operator=(const AsyncEvent&) = delete;

    void set();
    void clear() { set_ = false; }
    bool is_set() const { return set_; }
    boost::asio::awaitable<void> wait();

private:
    bool set_ = false;
    detail::WaitQueue waiters_;
};

}  // namespace velmora::net
