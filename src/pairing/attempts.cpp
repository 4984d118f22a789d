/*
 * Tracks wrong codes and cool-downs per client key in one map and hands out per-client locks from
 * another, so forgetting a client's record leaves a held lock alone. Writers reach a record
 * through touch, which creates it if missing and bounds the table, while the queries only look up
 * and never create one.
 */
#include "pairing/attempts.hpp"

#include <algorithm>

namespace velmora::pairing {

boost::asio::awaitable<PairAttempts::Guard> PairAttempts::lock(const std::string& key) {
    // Locks nobody holds or waits for are gone; drop their entries.
    std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
    // A new key gets an empty weak_ptr here, which locks to null just like an expired one, so both
    // lead to a fresh mutex.
    std::shared_ptr<net::AsyncMutex> mutex = locks_[key].lock();
    if (!mutex) {
        mutex = std::make_shared<net::AsyncMutex>();
        locks_[key] = mutex;
    }
    // The map holds only weak references, so this local shared_ptr keeps the mutex alive while the
    // coroutine waits, and the returned Guard does so afterwards.
    auto guard = co_await mutex->scoped_lock();
    co_return Guard(std::move(mutex), std::move(guard));
}

bool PairAttempts::cooling_down(const std::string& key, double now) const {
    const auto it = records_.find(key);
    return it != records_.end() && now < it->second.cooldown_until;
}

int PairAttempts::add_failure(const std::string& key, double now) {
    return ++touch(key, now).failures;
}

void PairAttempts::start_cooldown(const std::string& key, double deadline) {
    // Passing the deadline as the touch time shields a cooling client from eviction: with a
    // deadline of 160, a record last touched at 150 goes first.
    Record& r = touch(key, deadline);
    r.failures = 0;
    r.cooldown_until = deadline;
}

void PairAttempts::forget(const std::string& key) {
    records_.erase(key);
}

void PairAttempts::clear() {
    records_.clear();
}

int PairAttempts::failures(const std::string& key) const {
    const auto it = records_.find(key);
    return it == records_.end() ? 0 : it->second.failures;
}

PairAttempts::Record& PairAttempts::touch(const std::string& key, double now) {
    auto it = records_.find(key);
    if (it == records_.end()) {
        if (records_.size() >= MAX_CLIENTS) {
            const auto oldest = std::min_element(
                records_.begin(), records_.end(),
                [](const auto& a, const auto& b) { return a.second.touched < b.second.touched; });
            records_.erase(oldest);
        }
        it = records_.emplace(key, Record{}).first;
    }
    // Time never moves back: a failure at 130 leaves a touch time of 160 in place.
    it->second.touched = std::max(it->second.touched, now);
    return it->second;
}

}  // namespace velmora::pairing
