// Seeds for runs: uniform integers from the process's one generator.
#include "workflows/apply/apply.hpp"

#include "core/ids.hpp"

#include <cstring>
#include <limits>
#include <mutex>
#include <random>

namespace velmora::apply {
namespace {

std::uint64_t process_bits() {
    static std::mutex mutex;
    static std::mt19937_64 generator = [] {
        const std::string bytes = random_bytes(sizeof(std::uint64_t));
        std::uint64_t seed = 0;
        std::memcpy(&seed, bytes.data(), sizeof seed);
        return std::mt19937_64(seed);
    }();
    const std::lock_guard lock(mutex);
    return generator();
}

}  // namespace

std::int64_t random_seed(std::int64_t lo, std::int64_t hi, const RandomBits& bits) {
    if (lo > hi) throw std::invalid_argument("random_seed: empty range");
    const auto next = [&] { return bits ? bits() : process_bits(); };
    // span is hi - lo + 1 in 64-bit modular arithmetic; 0 stands for 2^64.
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
    if (span == 0) return static_cast<std::int64_t>(next());
    // Words at or above the largest multiple of span are redrawn, so every
    // value of the range is equally likely.
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t limit = max - (max % span + 1) % span;
    std::uint64_t word = next();
    while (word > limit) word = next();
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + word % span);
}

}  // namespace velmora::apply
