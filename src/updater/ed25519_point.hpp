// Points of edwards25519 in extended homogeneous coordinates (x = X/Z,
// y = Y/Z, x*y = T/Z) and the curve constants, for the Ed25519 verifier.
#pragma once

#include "updater/ed25519_field.hpp"

#include <string_view>

namespace velmora::updater::detail {

struct EdPoint {
    Fe X, Y, Z, T;
};

struct EdCurve {
    Fe D;        // -121665/121666
    Fe D2;       // 2*D
    Fe I;        // 2^((p-1)/4), a square root of -1
    EdPoint B;   // the base point, y = 4/5 with even x
    EdPoint ID;  // the neutral element (0, 1, 1, 0)
};

// Built once, on first use.
const EdCurve& _ed_curve();

// The order L of the base point, little-endian words.
inline constexpr U256 _ED_L = {0x5812631A5CF5D3EDull, 0x14DEF9DEA2F79CD6ull, 0, 0x1000000000000000ull};

// Strict decoding of a 32-byte encoding: throws ValueError with
// "Ed25519 point encoding must be 32 bytes", "Invalid Ed25519 point:
// non-canonical y", "... negative zero x" or "... square root failed".
EdPoint _ed_decode_point(std::string_view raw);
// The complete addition law for a = -1; it also doubles.
EdPoint _ed_point_add(const EdPoint& p1, const EdPoint& p2);
// Right-to-left double-and-add; s = 0 gives the neutral element.
EdPoint _ed_point_mul(const U256& s, const EdPoint& pt);
bool _ed_point_eq(const EdPoint& p1, const EdPoint& p2);
// The even x for y; throws ValueError "Invalid Ed25519 point: not on curve".
// It forms the base point from its y when the curve is built.
Fe _ed_xrecover(const Fe& y);

}  // namespace velmora::updater::detail
