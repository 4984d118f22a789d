// A coroutine spawned on the loop that can be cancelled and awaited, like an
// asyncio.Task. Loop-only: every member is called on the loop thread.
#pragma once

#include "net/asio.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <exception>
#include <memory>
#include <string>

namespace velmora::net {

// True when `e` ends an await that was cancelled: the operation_aborted error
// a cancelled await throws, or the HTTP client's cancelled request, which is
// what a cancelled await of a request (or a stopped client) ends in.
bool is_cancellation(const std::exception_ptr& e);

class Task {
public:
    // An empty handle: valid() is false.
    Task() = default;

    // Starts `body` on `ex` at a later turn of the loop (never inside this
    // call). The coroutine keeps running when every handle is
    // gone. An exception that ends it and that no join() ever collected
    // (cancellation aside) is logged at ERROR with `name` when the task's
    // state is released, as asyncio logs "exception was never retrieved".
    static Task spawn(boost::asio::any_io_executor ex, boost::asio::awaitable<void> body,
                      std::string name = "");

    bool valid() const { return state_ != nullptr; }
    bool done() const;
    // Requests cancellation: the coroutine's current (or next) suspension
    // throws boost::system::system_error(operation_aborted), so its
    // destructors and catch blocks run. Note that after a cancellation every
    // further co_await of the coroutine throws at once unless it resets its
    // state (asio::this_coro::reset_cancellation_state). A task that has not
    // started yet never runs its body. No effect on a finished task.
    void cancel();
    // True when the task ended by a cancellation.
    bool cancelled() const;

    // Waits for the end of the task and rethrows what ended it: its own
    // exception, or system_error(operation_aborted) after a cancellation.
    // Cancelling the joiner does not cancel the task.
    boost::asio::awaitable<void> join() const;

    const std::string& name() const;
    // Handles compare equal when they refer to the same task.
    bool operator==(const Task& o) const { return state_ == o.state_; }

private:
    struct State;
    explicit Task(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

}  // namespace velmora::net
