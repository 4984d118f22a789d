/*
 * Produces a repeatable stream of 32-bit numbers from a key of one or more words. The constructor
 * spreads the key over the state and leaves index_ at the end, so the first next() renews the
 * whole block before handing out a word. Later calls walk through the block and renew it once it
 * is used up.
 */
#include "krea/mt19937.hpp"

#include <algorithm>

namespace velmora::krea::detail {

namespace {
constexpr int M = 397;
constexpr std::uint32_t MATRIX_A = 0x9908b0dfU;
constexpr std::uint32_t UPPER = 0x80000000U;
constexpr std::uint32_t LOWER = 0x7fffffffU;
}  // namespace

Mt19937::Mt19937(std::span<const std::uint32_t> key) {
    // init_genrand(19650218), then the array is mixed in; all arithmetic is
    // modulo 2^32, which uint32_t gives for free.
    mt_[0] = 19650218U;
    for (int i = 1; i < N; ++i) mt_[i] = 1812433253U * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + std::uint32_t(i);
    const std::size_t len = key.size();
    int i = 1;
    std::size_t j = 0;
    for (std::size_t k = std::max<std::size_t>(N, len); k > 0; --k) {
        mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525U)) + key[j] + std::uint32_t(j);
        ++i;
        ++j;
        if (i >= N) {
            mt_[0] = mt_[N - 1];
            i = 1;
        }
        if (j >= len) j = 0;
    }
    for (int k = N - 1; k > 0; --k) {
        mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941U)) - std::uint32_t(i);
        ++i;
        if (i >= N) {
            mt_[0] = mt_[N - 1];
            i = 1;
        }
    }
    // Guarantees a non-zero state; from all zeros the generator would give nothing but zeros.
    mt_[0] = 0x80000000U;
}

std::uint32_t Mt19937::next() {
    if (index_ >= N) {
        // Renewed in place and in ascending order: later words read ones already renewed, and the
        // sequence depends on that.
        for (int k = 0; k < N; ++k) {
            const std::uint32_t y = (mt_[k] & UPPER) | (mt_[(k + 1) % N] & LOWER);
            mt_[k] = mt_[(k + M) % N] ^ (y >> 1) ^ ((y & 1U) ? MATRIX_A : 0U);
        }
        index_ = 0;
    }
    std::uint32_t y = mt_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return y;
}

}  // namespace velmora::krea::detail
