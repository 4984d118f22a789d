#include "pairing/code_budget.hpp"

#include "core/clock.hpp"
#include "net/timing.hpp"

#include <chrono>

namespace velmora::pairing {

boost::asio::awaitable<bool> CodeBudget::acquire(int failures) {
    const double now = Clock::monotonic();
    if (!waiter_ && now >= free_at_) co_return true;
    // The next check is promised already, to a client with no more wrong
    // codes than this one.
    if (waiter_ && waiter_->failures <= failures) co_return false;
    if (waiter_) waiter_->displaced.set();
    auto me = std::make_shared<Waiter>();
    me->failures = failures;
    waiter_ = me;
    struct Leave {
        CodeBudget& b;
        const std::shared_ptr<Waiter>& me;
        ~Leave() {
            if (b.waiter_ == me) b.waiter_.reset();
        }
    } leave{*this, me};
    if (const double wait = free_at_ - now; wait > 0) {
        try {
            co_await net::with_timeout(me->displaced.wait(),
                                       std::chrono::duration_cast<net::Duration>(std::chrono::duration<double>(wait)));
        } catch (const net::TimeoutError&) {
            // The next check is due.
        }
    }
    co_return !me->displaced.is_set();
}

}  // namespace velmora::pairing
