/*
 * Pauses a coroutine, limits its time, or waits for one or all of several. The combined waits put
 * their operations into an asio parallel group on the caller's executor. Once the group's
 * condition is met it cancels the rest, but it completes only when each of them has ended, so an
 * operation slow to react to cancellation delays the caller beyond the limit or the first result.
 */
#include "net/timing.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::net {

asio::awaitable<void> sleep_for(Duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {

asio::awaitable<bool> finished_within(asio::awaitable<void> op, Duration limit) {
    // Not awaitable_operators' ||, which waits for the first *success* and so
    // would let a failing operation run into the time limit.
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, limit);
    auto [order, op_error, timer_error] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(op), asio::deferred),
                                                         timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_error;
    // `order` lists positions by completion: 0 is the operation, 1 the timer. If the timer came
    // first the result is false, whatever the operation ended with afterwards.
    if (order[0] == 0) {
        if (op_error) std::rethrow_exception(op_error);
        co_return true;
    }
    co_return false;
}

}  // namespace detail

namespace {

// Deferred operations start only when the group is awaited. They keep the positions of `ops`, so
// an index in `order` or `errors` is also an index into the caller's list.
auto spawn_all(asio::any_io_executor ex, std::vector<asio::awaitable<void>>& ops) {
    using Op = decltype(asio::co_spawn(ex, std::declval<asio::awaitable<void>>(), asio::deferred));
    std::vector<Op> deferred;
    deferred.reserve(ops.size());
    for (auto& op : ops) deferred.push_back(asio::co_spawn(ex, std::move(op), asio::deferred));
    return deferred;
}

}  // namespace

asio::awaitable<std::size_t> wait_any(std::vector<asio::awaitable<void>> ops) {
    if (ops.empty()) throw std::invalid_argument("wait_any needs at least one awaitable");
    auto ex = co_await asio::this_coro::executor;
    auto [order, errors] = co_await asio::experimental::make_parallel_group(spawn_all(ex, ops))
                               .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // If the third of three ends first, this is 2; its error is rethrown or 2 is returned, and
    // errors of the others are dropped.
    const std::size_t first = order.front();
    if (errors[first]) std::rethrow_exception(errors[first]);
    co_return first;
}

asio::awaitable<void> wait_all(std::vector<asio::awaitable<void>> ops) {
    if (ops.empty()) co_return;
    auto ex = co_await asio::this_coro::executor;
    auto [order, errors] = co_await asio::experimental::make_parallel_group(spawn_all(ex, ops))
                               .async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
    // Walking in completion order finds the failure that triggered the cancellation before the
    // aborts it caused. If operation 1 fails first and `order` is {1, 0, 2}, errors[1] is
    // rethrown, not operation 0's abort.
    for (const std::size_t i : order)
        if (errors[i]) std::rethrow_exception(errors[i]);
}

}  // namespace velmora::net
