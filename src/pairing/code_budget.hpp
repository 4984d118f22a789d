// The server-wide budget of wrong pairing codes: at most one code is checked
// per interval across every client, however many addresses a guesser uses,
// and whatever the per-client table has forgotten. A client that finds the
// budget spent is refused at once, so nobody queues behind a guesser; only
// the next check is promised to one waiting client, the one with the fewest
// wrong codes on record, so a device that has not guessed wrong takes the
// next check ahead of any guesser that has. Loop-only.
#pragma once

#include "net/async_sync.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace velmora::pairing {

class CodeBudget {
public:
    explicit CodeBudget(double interval_seconds) : interval_(interval_seconds) {}

    // True once the caller may check one code; false (at once, or when a
    // client with fewer wrong codes takes its place) when the budget is
    // spent. `failures` is the caller's count of wrong codes on record.
    boost::asio::awaitable<bool> acquire(int failures);
    // A wrong code was checked at monotonic time `now`: the next check
    // comes one interval later.
    void spend(double now) { free_at_ = now + interval_; }

    double interval() const { return interval_; }

private:
    struct Waiter {
        int failures = 0;
        net::AsyncEvent displaced;
    };

    double interval_;
    double free_at_ = 0.0;
    std::shared_ptr<Waiter> waiter_;
};

}  // namespace velmora::pairing
