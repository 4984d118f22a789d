/*
 * Does arithmetic modulo p = 2^255 - 19 on five limbs, where limb i weighs 2^(51*i). What
 * overflows the top limb returns to limb 0 times 19, because 2^255 leaves 19 modulo p. Results are
 * only weakly reduced, so one value can have several limb forms; equality, zero and parity are
 * therefore decided on the bytes of fe_to_bytes. Operands are expected with limbs below 2^52,
 * which keeps sums, differences and products within their integer types.
 */
#include "updater/ed25519_field.hpp"

namespace velmora::updater::detail {
namespace {

using u128 = unsigned __int128;
constexpr std::uint64_t MASK = (std::uint64_t{1} << 51) - 1;

// One carry pass: limbs below 2^51 except limb 0, which takes 19 times the
// carry out of the top limb.
void carry(Fe& a) {
    // Going upwards lets a carry travel through all the limbs in one pass.
    for (int i = 0; i < 4; ++i) {
        a.v[i + 1] += a.v[i] >> 51;
        a.v[i] &= MASK;
    }
    const std::uint64_t top = a.v[4] >> 51;
    a.v[4] &= MASK;
    a.v[0] += 19 * top;
}

}  // namespace

Fe fe_from_u64(std::uint64_t n) {
    Fe r;
    r.v[0] = n & MASK;
    r.v[1] = n >> 51;
    return r;
}

Fe fe_from_bytes(const Bytes32& b) {
    U256 w{};
    for (int i = 0; i < 32; ++i) w[i / 8] |= std::uint64_t{b[i]} << (8 * (i % 8));
    Fe r;
    r.v[0] = w[0] & MASK;
    // Limb 1 starts at bit 51: it takes the top 13 bits of word 0 and the low 38 of word 1. The
    // later limbs straddle the words in the same way.
    r.v[1] = ((w[0] >> 51) | (w[1] << 13)) & MASK;
    r.v[2] = ((w[1] >> 38) | (w[2] << 26)) & MASK;
    r.v[3] = ((w[2] >> 25) | (w[3] << 39)) & MASK;
    // Word 3 still has 52 bits left here; the mask drops the highest, bit 255.
    r.v[4] = (w[3] >> 12) & MASK;
    return r;
}

Bytes32 fe_to_bytes(const Fe& a) {
    Fe t = a;
    // Three passes bring every limb below 2^51, so the value is below 2^255.
    carry(t);
    carry(t);
    carry(t);
    // At most one subtraction of p remains: the value is >= p exactly when the
    // four upper limbs are full and the lowest is at least 2^51 - 19.
    if (t.v[4] == MASK && t.v[3] == MASK && t.v[2] == MASK && t.v[1] == MASK && t.v[0] >= MASK - 18) {
        // With the upper limbs full, subtracting p only changes limb 0: p itself becomes 0 and p +
        // 5 becomes 5.
        t.v[0] -= MASK - 18;
        t.v[1] = t.v[2] = t.v[3] = t.v[4] = 0;
    }
    Bytes32 out{};
    u128 acc = 0;
    int bits = 0;
    std::size_t idx = 0;
    for (const auto limb : t.v) {
        acc |= u128{limb} << bits;
        bits += 51;
        while (bits >= 8) {
            out[idx++] = static_cast<std::uint8_t>(acc);
            acc >>= 8;
            bits -= 8;
        }
    }
    // The loop has written 31 bytes, 248 of the 255 bits; the last 7 go here, so the top bit of
    // the encoding is 0.
    out[idx] = static_cast<std::uint8_t>(acc);
    return out;
}

Fe fe_add(const Fe& a, const Fe& b) {
    Fe r;
    for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
    carry(r);
    return r;
}

Fe fe_sub(const Fe& a, const Fe& b) {
    // a + 4p - b: every limb of 4p exceeds every limb of a weakly reduced b.
    constexpr std::uint64_t FOUR_P0 = 4 * (MASK - 18);
    constexpr std::uint64_t FOUR_PI = 4 * MASK;
    Fe r;
    // 4p is 0 modulo p, so it leaves the value alone. It must be added before b is subtracted, or
    // the unsigned limb could wrap.
    r.v[0] = a.v[0] + FOUR_P0 - b.v[0];
    for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + FOUR_PI - b.v[i];
    carry(r);
    return r;
}

Fe fe_neg(const Fe& a) {
    // For zero this gives the limbs of p, not five zeros; they still encode as zero.
    return fe_sub(Fe{}, a);
}

Fe fe_mul(const Fe& f, const Fe& g) {
    const auto [f0, f1, f2, f3, f4] = f.v;
    const auto [g0, g1, g2, g3, g4] = g.v;
    // Products whose limb indexes add up to 5 or more weigh at least 2^255 and fold back times 19:
    // f1*g4 goes into h0 as 19*f1*g4. With g below 2^52 these factors stay below 2^57.
    const std::uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
    u128 h0 = u128{f0} * g0 + u128{f1} * g4_19 + u128{f2} * g3_19 + u128{f3} * g2_19 + u128{f4} * g1_19;
    u128 h1 = u128{f0} * g1 + u128{f1} * g0 + u128{f2} * g4_19 + u128{f3} * g3_19 + u128{f4} * g2_19;
    u128 h2 = u128{f0} * g2 + u128{f1} * g1 + u128{f2} * g0 + u128{f3} * g4_19 + u128{f4} * g3_19;
    u128 h3 = u128{f0} * g3 + u128{f1} * g2 + u128{f2} * g1 + u128{f3} * g0 + u128{f4} * g4_19;
    u128 h4 = u128{f0} * g4 + u128{f1} * g3 + u128{f2} * g2 + u128{f3} * g1 + u128{f4} * g0;
    Fe r;
    h1 += h0 >> 51;
    r.v[0] = static_cast<std::uint64_t>(h0) & MASK;
    h2 += h1 >> 51;
    r.v[1] = static_cast<std::uint64_t>(h1) & MASK;
    h3 += h2 >> 51;
    r.v[2] = static_cast<std::uint64_t>(h2) & MASK;
    h4 += h3 >> 51;
    r.v[3] = static_cast<std::uint64_t>(h3) & MASK;
    r.v[4] = static_cast<std::uint64_t>(h4) & MASK;
    const u128 low = u128{r.v[0]} + (h4 >> 51) * 19;
    r.v[0] = static_cast<std::uint64_t>(low) & MASK;
    // Limb 1 may end slightly above 2^51 but stays below 2^52, so no further carry is needed.
    r.v[1] += static_cast<std::uint64_t>(low >> 51);
    return r;
}

Fe fe_sq(const Fe& a) {
    return fe_mul(a, a);
}

Fe fe_pow(const Fe& a, const U256& e) {
    Fe r = fe_from_u64(1);
    // From the top bit down, r is squared and, on a one, multiplied by a: e = 5 (binary 101) gives
    // a, a^2, a^5. Leading zeros only square 1.
    for (int bit = 255; bit >= 0; --bit) {
        r = fe_sq(r);
        if ((e[bit / 64] >> (bit % 64)) & 1) r = fe_mul(r, a);
    }
    return r;
}

Fe fe_invert(const Fe& a) {
    // Zero has no inverse; it comes out as zero, without an error.
    return fe_pow(a, P_MINUS_2);
}

bool fe_equal(const Fe& a, const Fe& b) {
    return fe_to_bytes(a) == fe_to_bytes(b);
}

bool fe_is_zero(const Fe& a) {
    return fe_to_bytes(a) == Bytes32{};
}

bool fe_is_odd(const Fe& a) {
    // The raw limb would mislead: p has an odd limb 0 but stands for zero.
    return (fe_to_bytes(a)[0] & 1) != 0;
}

}  // namespace velmora::updater::detail
