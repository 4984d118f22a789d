// Ed25519 signature verification (RFC 8032, pure Ed25519) for update
// manifests. It verifies and nothing else. Point decoding is strict: a
// non-canonical y or a "negative zero" x is refused, for the public key and
// for R alike; S >= L is refused, never reduced; the equation is checked
// without the cofactor.
#pragma once

#include "core/py.hpp"
#include "updater/ed25519_point.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace velmora::updater {

// Verification refused the signature; the text says why.
class InvalidEd25519Signature : public ValueError {
public:
    using ValueError::ValueError;
};

// One public key: the 32 bytes as given and the point they decode to. It never
// changes after construction, so threads may share it freely.
class BuiltinEd25519PublicKey {
public:
    // Throws ValueError with the point-decoding text for an invalid encoding.
    explicit BuiltinEd25519PublicKey(std::string_view raw);
    static BuiltinEd25519PublicKey from_public_bytes(std::string_view data) {
        return BuiltinEd25519PublicKey(data);
    }

    const std::string& public_bytes_raw() const { return _raw; }

    // Returns when `signature` (R then S, 64 bytes) is valid for `data`;
    // throws InvalidEd25519Signature otherwise.
    void verify(std::string_view signature, std::string_view data) const;

private:
    std::string _raw;
    detail::EdPoint _point;
};

// The 32 raw bytes of the update-signing key set for this build (the CMake
// cache variable UPDATE_SIGNING_PUBLIC_KEY); empty when the build sets none,
// which makes every manifest fail verification.
const std::string& UPDATE_SIGNING_PUBLIC_KEY();

// What a caller may hold as a verification key: nothing (the build's key),
// raw key bytes, or a key already built.
using PublicKeyInput = std::variant<std::monostate, std::string, BuiltinEd25519PublicKey>;

// Throws ValueError when the bytes are not a valid key encoding.
BuiltinEd25519PublicKey _coerce_public_key(const PublicKeyInput& public_key);

}  // namespace velmora::updater
