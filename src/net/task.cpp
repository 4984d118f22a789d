/*
 * Runs a coroutine on an executor and keeps its outcome in a State shared by the Task handles, the
 * running wrapper and its completion handler. The handler records the end and wakes the joiners;
 * join() then hands the stored exception on. Cancellation goes through a flag until the wrapper
 * has started, and through the asio signal afterwards.
 */
#include "net/task.hpp"

#include "core/errors.hpp"

#include "core/log.hpp"
#include "net/http_client.hpp"
#include "net/wait_queue.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace velmora::net {

bool is_cancellation(const std::exception_ptr& e) {
    // A task that ended normally stores a null pointer, so it does not count as cancelled.
    if (!e) return false;
    try {
        std::rethrow_exception(e);
    } catch (const HttpClientError& err) {
        return err.kind() == HttpClientError::Kind::cancelled;
    } catch (const boost::system::system_error& err) {
        return err.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

struct Task::State {
    std::string name;
    asio::cancellation_signal signal;
    bool started = false;
    bool cancel_pending = false;
    bool done = false;
    mutable bool retrieved = false;
    std::exception_ptr error;
    detail::WaitQueue joiners;

    // Runs once the last handle and the coroutine have let go, when no join() can collect the
    // error any more.
    ~State() {
        if (error && !retrieved && !is_cancellation(error))
            get_logger("velmora").error("Task exception was never retrieved: " +
                                        (name.empty() ? "task" : name) + ": " + describe_error(error));
    }
};

Task Task::spawn(asio::any_io_executor ex, asio::awaitable<void> body, std::string name) {
    auto state = std::make_shared<State>();
    state->name = std::move(name);
    // The body runs inside a captureless wrapper whose parameters live in its
    // own frame.
    asio::co_spawn(
        ex,
        [](std::shared_ptr<State> s, asio::awaitable<void> b) -> asio::awaitable<void> {
            // Like asyncio's tasks, the body starts on a later
            // turn of the loop, never inside spawn().
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            // A cancellation asked for before this point is kept in
            // a flag: emitted earlier, asio's start-up would drop it.
            s->started = true;
            // Thrown before the body is awaited, so none of it runs; the completion handler stores
            // this error and cancelled() then returns true.
            if (s->cancel_pending) throw boost::system::system_error(asio::error::operation_aborted);
            co_await std::move(b);
        }(state, std::move(body)),
        asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr e) {
            // The outcome is stored before the joiners are notified, because a woken join() reads
            // `error`.
            state->done = true;
            state->error = e;
            state->joiners.notify_all();
        }));
    return Task(std::move(state));
}

bool Task::done() const {
    return state_ && state_->done;
}

bool Task::cancelled() const {
    return state_ && state_->done && is_cancellation(state_->error);
}

void Task::cancel() {
    if (!state_ || state_->done) return;
    if (!state_->started) {
        state_->cancel_pending = true;
        return;
    }
    // Coroutines started by co_spawn react only to terminal cancellation unless they change their
    // cancellation state.
    state_->signal.emit(asio::cancellation_type::terminal);
}

asio::awaitable<void> Task::join() const {
    // A copy of its own keeps the state alive while this coroutine is suspended, even if the
    // handle goes away.
    auto state = state_;
    if (!state) co_return;
    if (!state->done) co_await state->joiners.wait();
    // Set before the rethrow, so ~State does not log an error that a joiner has received.
    state->retrieved = true;
    if (state->error) std::rethrow_exception(state->error);
}

const std::string& Task::name() const {
    static const std::string empty;
    return state_ ? state_->name : empty;
}

}  // namespace velmora::net
