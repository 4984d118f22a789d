/*
 * Checks an Ed25519 signature by testing S*B = R + k*A, where A is the key's point and k the
 * SHA-512 of R, the key bytes and the data, reduced modulo L. The key decodes its point once, in
 * the constructor, and verify reuses it. Scalars are handled here as four 64-bit words; curve
 * arithmetic is left to the point functions. Success is a plain return and refusal an exception,
 * so callers must let that exception stop them.
 */
#include "updater/ed25519.hpp"

#include <openssl/evp.h>

#include <array>
#include <exception>

namespace velmora::updater {
namespace {

using detail::U256;

U256 scalar_from_bytes(std::string_view b) {
    U256 w{};
    // The caller must supply at least 32 bytes. The cast to uint8_t keeps bytes of 0x80 and above
    // from sign-extending over the higher ones.
    for (std::size_t i = 0; i < 32; ++i)
        w[i / 8] |= std::uint64_t{static_cast<std::uint8_t>(b[i])} << (8 * (i % 8));
    return w;
}

bool scalar_less(const U256& a, const U256& b) {
    // The highest differing word decides. Equal numbers are not less, so verify refuses S = L as
    // well.
    for (int i = 3; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] < b[i];
    }
    return false;
}

void scalar_sub(U256& a, const U256& b) {
    unsigned borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t bi = b[i] + borrow;
        // When b[i] is all ones and a borrow comes in, bi wraps to 0; the second test catches that
        // and passes the borrow on. Both tests need a[i] before it is changed.
        const unsigned next = (a[i] < bi) || (bi < b[i]) ? 1u : 0u;
        a[i] -= bi;
        borrow = next;
    }
}

// A 512-bit little-endian number modulo L, by shift and subtract from the top
// bit down; the remainder stays below 2L < 2^254.
U256 reduce_mod_l(const std::array<unsigned char, 64>& digest) {
    U256 r{};
    for (int bit = 511; bit >= 0; --bit) {
        // The words shift from the top down, so each one takes the old top bit of the word below
        // it.
        r[3] = (r[3] << 1) | (r[2] >> 63);
        r[2] = (r[2] << 1) | (r[1] >> 63);
        r[1] = (r[1] << 1) | (r[0] >> 63);
        r[0] = (r[0] << 1) | ((digest[bit / 8] >> (bit % 8)) & 1);
        // The remainder was below L before it was doubled, so one subtraction is enough.
        if (!scalar_less(r, detail::_ED_L)) scalar_sub(r, detail::_ED_L);
    }
    return r;
}

std::array<unsigned char, 64> sha512(std::string_view a, std::string_view b, std::string_view c) {
    std::array<unsigned char, 64> out{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr) == 1 &&
        EVP_DigestUpdate(ctx, a.data(), a.size()) == 1 && EVP_DigestUpdate(ctx, b.data(), b.size()) == 1 &&
        EVP_DigestUpdate(ctx, c.data(), c.size()) == 1 && EVP_DigestFinal_ex(ctx, out.data(), nullptr) == 1;
    // Freed before the throw so that a failed digest leaks nothing; the call accepts null, which
    // covers a failed allocation.
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("SHA-512 is unavailable");
    return out;
}

std::string hex_decode(std::string_view hex) {
    const auto nibble = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        // One bad digit empties the whole result, which then fails the key's 32-byte check instead
        // of passing as a shorter key.
        if (hi < 0 || lo < 0) return {};
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

}  // namespace

BuiltinEd25519PublicKey::BuiltinEd25519PublicKey(std::string_view raw)
    : _raw(raw), _point(detail::_ed_decode_point(raw)) {}

void BuiltinEd25519PublicKey::verify(std::string_view signature, std::string_view data) const {
    if (signature.size() != 64) throw InvalidEd25519Signature("Ed25519 signature must be 64 bytes");
    const std::string_view r_bytes = signature.substr(0, 32);
    const U256 s = scalar_from_bytes(signature.substr(32));
    // L times B is the neutral element, so S and S + L would satisfy the same equation; this check
    // leaves one accepted form.
    if (!scalar_less(s, detail::_ED_L)) throw InvalidEd25519Signature("Non-canonical Ed25519 scalar S");
    detail::EdPoint r;
    try {
        r = detail::_ed_decode_point(r_bytes);
    } catch (const ValueError& e) {
        // Callers see one exception type for a bad signature, with the decoding error nested
        // inside.
        std::throw_with_nested(InvalidEd25519Signature(e.what()));
    }
    // R and the key are hashed as the bytes received, in this fixed order; another order would
    // give a different k.
    const U256 k = reduce_mod_l(sha512(r_bytes, _raw, data));
    const detail::EdPoint lhs = detail::_ed_point_mul(s, detail::_ed_curve().B);
    const detail::EdPoint rhs = detail::_ed_point_add(r, detail::_ed_point_mul(k, _point));
    if (!detail::_ed_point_eq(lhs, rhs)) throw InvalidEd25519Signature("Ed25519 signature mismatch");
}

const std::string& UPDATE_SIGNING_PUBLIC_KEY() {
    static const std::string key = hex_decode(VELMORA_UPDATE_SIGNING_PUBLIC_KEY_HEX);
    return key;
}

BuiltinEd25519PublicKey _coerce_public_key(const PublicKeyInput& public_key) {
    if (const auto* key = std::get_if<BuiltinEd25519PublicKey>(&public_key)) return *key;
    // Bytes that do not decode throw here; they never fall back to the build's key.
    if (const auto* raw = std::get_if<std::string>(&public_key))
        return BuiltinEd25519PublicKey::from_public_bytes(*raw);
    // The build's key is decoded once; a key that does not decode fails anew
    // at every call, so every manifest fails verification.
    static const BuiltinEd25519PublicKey configured(UPDATE_SIGNING_PUBLIC_KEY());
    return configured;
}

}  // namespace velmora::updater
