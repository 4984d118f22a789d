// Timers and combinators over awaitables: sleeping, time limits, the first of
// several, and all of several.
#pragma once

#include "net/asio.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::net {

using Duration = std::chrono::steady_clock::duration;

// The time limit of with_timeout passed. Its text is empty, like the event
// loop's own time-out error that callers pass on as a message.
class TimeoutError : public std::runtime_error {
public:
    TimeoutError() : std::runtime_error("") {}
};

// Suspends the coroutine for `d` (cancellable).
boost::asio::awaitable<void> sleep_for(Duration d);

namespace detail {

// True when `op` finished within `limit`; false when the limit passed first,
// in which case `op` has been cancelled and has ended.
boost::asio::awaitable<bool> finished_within(boost::asio::awaitable<void> op, Duration limit);

template <class T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> op, std::optional<T>* out) {
    out->emplace(co_await std::move(op));
}

}  // namespace detail

// Runs `op` with a time limit: its value, its own exception, or TimeoutError
// once `limit` has passed (then `op` was cancelled and has run its clean-up).
template <class T>
boost::asio::awaitable<T> with_timeout(boost::asio::awaitable<T> op, Duration limit) {
    if constexpr (std::is_void_v<T>) {
        const bool finished = co_await detail::finished_within(std::move(op), limit);
        if (!finished) throw TimeoutError();
    } else {
        std::optional<T> out;
        const bool finished =
            co_await detail::finished_within(detail::store_result(std::move(op), &out), limit);
        if (!finished) throw TimeoutError();
        co_return std::move(*out);
    }
}

// Runs `ops` concurrently and returns the index of the first to finish; the
// others are cancelled and have ended before it returns. When the first
// finished by throwing, its exception is rethrown instead.
boost::asio::awaitable<std::size_t> wait_any(std::vector<boost::asio::awaitable<void>> ops);

// Runs `ops` concurrently until all have finished. At the first exception the
// others are cancelled; once they have ended, that exception is rethrown.
boost::asio::awaitable<void> wait_all(std::vector<boost::asio::awaitable<void>> ops);

}  // namespace velmora::net
