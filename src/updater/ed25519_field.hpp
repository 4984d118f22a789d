// Arithmetic modulo p = 2^255 - 19 for the Ed25519 verifier: five limbs of 51
// bits, products in unsigned __int128. Every operation returns limbs below
// 2^52 (weakly reduced); fe_to_bytes gives the one canonical encoding.
// Only public values pass through here, so nothing is constant-time.
#pragma once

#include <array>
#include <cstdint>

namespace velmora::updater::detail {

struct Fe {
    std::array<std::uint64_t, 5> v{};
};

// A 256-bit unsigned number as four little-endian 64-bit words.
using U256 = std::array<std::uint64_t, 4>;
using Bytes32 = std::array<std::uint8_t, 32>;

Fe fe_from_u64(std::uint64_t n);
// The low 255 bits of the little-endian bytes (bit 255 is ignored), unreduced.
Fe fe_from_bytes(const Bytes32& b);
// Fully reduced, little-endian.
Bytes32 fe_to_bytes(const Fe& a);

Fe fe_add(const Fe& a, const Fe& b);
Fe fe_sub(const Fe& a, const Fe& b);
Fe fe_neg(const Fe& a);
Fe fe_mul(const Fe& a, const Fe& b);
Fe fe_sq(const Fe& a);
// a^e by square-and-multiply.
Fe fe_pow(const Fe& a, const U256& e);
// a^(p-2), the inverse of a non-zero a.
Fe fe_invert(const Fe& a);

bool fe_equal(const Fe& a, const Fe& b);
bool fe_is_zero(const Fe& a);
// The low bit of the canonical value ("negative" in RFC 8032 terms).
bool fe_is_odd(const Fe& a);

// Exponents used by point decoding.
inline constexpr U256 P_MINUS_2 = {0xFFFFFFFFFFFFFFEBull, ~0ull, ~0ull, 0x7FFFFFFFFFFFFFFFull};
inline constexpr U256 P_PLUS_3_OVER_8 = {0xFFFFFFFFFFFFFFFEull, ~0ull, ~0ull, 0x0FFFFFFFFFFFFFFFull};
inline constexpr U256 P_MINUS_1_OVER_4 = {0xFFFFFFFFFFFFFFFBull, ~0ull, ~0ull, 0x1FFFFFFFFFFFFFFFull};

}  // namespace velmora::updater::detail
