/*
 * Decodes points of the curve -x^2 + y^2 = 1 + d*x^2*y^2 and adds, multiplies and compares them. A
 * point is held as X, Y, Z, T with x = X/Z, y = Y/Z and T = X*Y/Z, so additions need no inversion;
 * decoding starts from Z = 1. Constants are built on first use in two stages: d and the root of
 * -1, then the curve record, whose base point is computed from them.
 */
#include "updater/ed25519_point.hpp"

#include "core/py.hpp"

#include <optional>

namespace velmora::updater::detail {
namespace {

// A square root of x2 when one exists: x = x2^((p+3)/8), or x*I when that
// squares to -x2.
std::optional<Fe> square_root(const Fe& x2, const Fe& sqrt_m1) {
    Fe x = fe_pow(x2, P_PLUS_3_OVER_8);
    // p is 5 modulo 8, so for a square x2 this x squares to x2 or -x2. Squaring each candidate is
    // also what exposes a non-square, which passes neither test.
    if (fe_equal(fe_sq(x), x2)) return x;
    x = fe_mul(x, sqrt_m1);
    if (fe_equal(fe_sq(x), x2)) return x;
    return std::nullopt;
}

// x^2 = (y^2 - 1) * (d*y^2 + 1)^(p-2); the second factor never vanishes
// because d is not a square.
Fe x_squared(const Fe& y, const Fe& d) {
    const Fe one = fe_from_u64(1);
    const Fe y2 = fe_sq(y);
    return fe_mul(fe_sub(y2, one), fe_invert(fe_add(fe_mul(d, y2), one)));
}

// d and a square root of -1: x recovery needs them before the base point,
// and with it the curve record, exists.
struct CurveConstants {
    Fe D = fe_neg(fe_mul(fe_from_u64(121665), fe_invert(fe_from_u64(121666))));
    // 2 is not a square modulo p, so 2^((p-1)/2) is -1, and half that exponent gives a root of -1.
    Fe I = fe_pow(fe_from_u64(2), P_MINUS_1_OVER_4);
};

const CurveConstants& curve_constants() {
    static const CurveConstants constants;
    return constants;
}

EdCurve build_curve() {
    // Nothing called from here may use _ed_curve(): its static is still being initialised, and
    // entering it again is undefined behaviour.
    const CurveConstants& k = curve_constants();
    EdCurve c;
    c.D = k.D;
    c.D2 = fe_add(c.D, c.D);
    c.I = k.I;
    c.ID = {Fe{}, fe_from_u64(1), fe_from_u64(1), Fe{}};
    // The base point has y = 4/5 and the even x, which is the root _ed_xrecover returns.
    const Fe y = fe_mul(fe_from_u64(4), fe_invert(fe_from_u64(5)));
    const Fe x = _ed_xrecover(y);
    c.B = {x, y, fe_from_u64(1), fe_mul(x, y)};
    return c;
}

}  // namespace

const EdCurve& _ed_curve() {
    static const EdCurve curve = build_curve();
    return curve;
}

Fe _ed_xrecover(const Fe& y) {
    const CurveConstants& k = curve_constants();
    const auto x = square_root(x_squared(y, k.D), k.I);
    if (!x) throw ValueError("Invalid Ed25519 point: not on curve");
    // p is odd, so a non-zero x and p - x differ in parity; negating an odd root gives the even
    // one.
    return fe_is_odd(*x) ? fe_neg(*x) : *x;
}

EdPoint _ed_decode_point(std::string_view raw) {
    if (raw.size() != 32) throw ValueError("Ed25519 point encoding must be 32 bytes");
    Bytes32 y_bytes{};
    for (std::size_t i = 0; i < 32; ++i) y_bytes[i] = static_cast<std::uint8_t>(raw[i]);
    // The top bit holds the parity of x. It is read, then cleared, so that the comparison below
    // sees y alone.
    const bool sign = (y_bytes[31] >> 7) != 0;
    y_bytes[31] &= 0x7F;
    const Fe y = fe_from_bytes(y_bytes);
    // Reduction changes the bytes exactly when y >= p.
    if (fe_to_bytes(y) != y_bytes) throw ValueError("Invalid Ed25519 point: non-canonical y");
    const EdCurve& c = _ed_curve();
    const Fe x2 = x_squared(y, c.D);
    Fe x;
    // Zero is its own negative, so only a clear sign bit is accepted for it, and x keeps its
    // initial zero.
    if (fe_is_zero(x2)) {
        if (sign) throw ValueError("Invalid Ed25519 point: negative zero x");
    } else {
        const auto root = square_root(x2, c.I);
        if (!root) throw ValueError("Invalid Ed25519 point: square root failed");
        // A root of the wrong parity is negated: an even root with the sign bit set becomes the
        // odd one.
        x = fe_is_odd(*root) != sign ? fe_neg(*root) : *root;
    }
    return {x, y, fe_from_u64(1), fe_mul(x, y)};
}

// The formula also holds for equal points and for the neutral element. _ed_point_mul relies on
// that when it doubles by adding `cur` to itself and starts from ID.
EdPoint _ed_point_add(const EdPoint& p1, const EdPoint& p2) {
    const Fe a = fe_mul(fe_sub(p1.Y, p1.X), fe_sub(p2.Y, p2.X));
    const Fe b = fe_mul(fe_add(p1.Y, p1.X), fe_add(p2.Y, p2.X));
    const Fe c = fe_mul(fe_mul(p1.T, _ed_curve().D2), p2.T);
    const Fe zz = fe_mul(p1.Z, p2.Z);
    const Fe d = fe_add(zz, zz);
    const Fe e = fe_sub(b, a);
    const Fe f = fe_sub(d, c);
    const Fe g = fe_add(d, c);
    const Fe h = fe_add(b, a);
    return {fe_mul(e, f), fe_mul(g, h), fe_mul(f, g), fe_mul(e, h)};
}

EdPoint _ed_point_mul(const U256& s, const EdPoint& pt) {
    // For s = 0 `top` ends at -1, the loop below does not run and the neutral element is returned.
    int top = 255;
    while (top >= 0 && ((s[top / 64] >> (top % 64)) & 1) == 0) --top;
    EdPoint acc = _ed_curve().ID;
    EdPoint cur = pt;
    // `cur` is pt times 2^bit. For s = 6 (binary 110) acc stays neutral at bit 0, becomes 2*pt at
    // bit 1 and 6*pt at bit 2, where the unneeded last doubling is skipped.
    for (int bit = 0; bit <= top; ++bit) {
        if ((s[bit / 64] >> (bit % 64)) & 1) acc = _ed_point_add(acc, cur);
        if (bit < top) cur = _ed_point_add(cur, cur);
    }
    return acc;
}

bool _ed_point_eq(const EdPoint& p1, const EdPoint& p2) {
    // Equal points can have different Z, so X1/Z1 = X2/Z2 is tested by cross-multiplying, which
    // saves two inversions. T follows from the other coordinates and is not compared.
    return fe_equal(fe_mul(p1.X, p2.Z), fe_mul(p2.X, p1.Z)) &&
           fe_equal(fe_mul(p1.Y, p2.Z), fe_mul(p2.Y, p1.Z));
}

}  // namespace velmora::updater::detail
