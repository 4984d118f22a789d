// The event loop (one io_context run by one thread), the worker pool that
// blocking work goes to, and the stop signals.
//
// Every route handler, WebSocket session and background task runs on the
// loop as a coroutine. Work that blocks (files, hashing, SQLite, images,
// process waits) goes through `co_await run_blocking(fn)`, which runs `fn` on
// the pool and resumes the coroutine on the loop with its result.
#pragma once

#include "net/asio.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

namespace velmora::net {

// Owns the loop's io_context. `run()` turns the calling thread into the loop
// thread until `stop()` or until no work is left.
class EventLoop {
public:
    EventLoop() = default;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    asio::io_context& context() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }

    void run();
    void stop() { io_.stop(); }
    // True on the thread inside run(); for assertions in loop-only code.
    bool in_loop_thread() const { return std::this_thread::get_id() == thread_; }

private:
    asio::io_context io_;
    std::thread::id thread_;
};

namespace detail {

// Runs `job` on the worker pool of the awaiting coroutine's io_context and
// resumes on that coroutine's executor once `job` has returned. A
// cancellation of the awaiting coroutine cannot stop `job` once started:
// the coroutine still waits for it (so `job` may safely refer to the
// coroutine's locals), then throws operation_aborted.
asio::awaitable<void> run_on_pool(std::function<void()> job);

}  // namespace detail

// Runs `fn()` on the worker pool and returns its value (or throws its
// exception) on the loop. When the awaiting coroutine is cancelled, `fn`
// still runs to its end, its result is destroyed, and the coroutine throws
// boost::system::system_error(operation_aborted).
template <class F>
auto run_blocking(F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
        co_await detail::run_on_pool([&] {
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<R> result;
        co_await detail::run_on_pool([&] {
            try {
                result.emplace(fn());
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (error) std::rethrow_exception(error);
        co_return std::move(*result);
    }
}

// Test and start-up helper: runs `io` on the calling thread until `a` has
// finished, then returns its value or rethrows its exception. Other work on
// `io` (servers, tasks) runs meanwhile and stays queued afterwards.
template <class T>
T run_awaitable(asio::io_context& io, asio::awaitable<T> a) {
    std::exception_ptr error;
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(io, std::move(a), [&](std::exception_ptr e) {
            error = e;
            done = true;
        });
    } else {
        asio::co_spawn(io, std::move(a), [&](std::exception_ptr e, T v) {
            error = e;
            if (!e) result.emplace(std::move(v));
            done = true;
        });
    }
    io.restart();
    while (!done)
        if (io.run_one() == 0) throw std::logic_error("run_awaitable: the loop ran out of work");
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Completes with the signal number at the first SIGINT or SIGTERM after the
// call. The server's main awaits it and then stops in order.
asio::awaitable<int> wait_for_stop_signal();

}  // namespace velmora::net
