// The pairing route's bookkeeping of wrong codes, one record per client key
// (the client's address): how many wrong codes it sent since its last success
// or the last reset, and the end of its cool-down after too many. Each client
// has a lock of its own, so its attempts are decided one at a time while
// other clients are never kept waiting; the limit across all clients is
// CodeBudget's. Loop-only.
#pragma once

#include "net/async_sync.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace velmora::pairing {

class PairAttempts {
public:
    // Client keys kept at most; past it the record touched longest ago is
    // forgotten, so an address-hopping peer cannot grow the table without end
    // (a forgotten client still shares the code budget with everyone).
    static constexpr std::size_t MAX_CLIENTS = 4096;

    // Holds the client's lock until destroyed.
    class Guard {
    public:
        Guard(std::shared_ptr<net::AsyncMutex> m, net::AsyncMutex::Guard g)
            : mutex_(std::move(m)), guard_(std::move(g)) {}

    private:
        std::shared_ptr<net::AsyncMutex> mutex_;  // declared first: outlives the guard
        net::AsyncMutex::Guard guard_;
    };

    // Waits for the lock of `key` (first come, first served among that
    // client's attempts).
    boost::asio::awaitable<Guard> lock(const std::string& key);

    // True while `key` cools down at monotonic time `now`.
    bool cooling_down(const std::string& key, double now) const;
    // Counts one more wrong code for `key` and returns the count.
    int add_failure(const std::string& key, double now);
    // Clears the count of `key` and makes it wait until `deadline`.
    void start_cooldown(const std::string& key, double deadline);
    // Forgets `key` (a success).
    void forget(const std::string& key);
    // Forgets every client (a reset of the pairing).
    void clear();

    int failures(const std::string& key) const;
    std::size_t size() const { return records_.size(); }

private:
    struct Record {
        int failures = 0;
        double cooldown_until = 0.0;
        double touched = 0.0;
    };
    Record& touch(const std::string& key, double now);

    std::map<std::string, Record> records_;
    std::map<std::string, std::weak_ptr<net::AsyncMutex>> locks_;
};

}  // namespace velmora::pairing
