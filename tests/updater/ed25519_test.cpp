// The verifier on the RFC 8032 test vectors and on the decoding and range
// rules that decide which signatures it refuses.
#include "updater/ed25519.hpp"
#include "updater/ed25519_vectors.hpp"
#include "updater/test_signer.hpp"

#include <gtest/gtest.h>

namespace velmora::updater {
namespace {

using testing::hex;
using testing::unhex;

// The encoding of the base point B.
constexpr std::string_view B_ENC = "5866666666666666666666666666666666666666666666666666666666666666";
// p = 2^255 - 19 and L, little-endian.
constexpr std::string_view P_ENC = "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
// Written in the same 32-byte form as a signature's S half, so a test can put it there directly. L
// itself is the smallest scalar the range rule refuses.
constexpr std::string_view L_ENC = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
constexpr std::string_view ONE = "0100000000000000000000000000000000000000000000000000000000000000";
// The y bits still say 1; the 0x80 in the last byte is the sign bit of x.
constexpr std::string_view ONE_NEGATIVE = "0100000000000000000000000000000000000000000000000000000000000080";

// The verifier's refusal text, or "" when it accepts.
std::string refusal(const BuiltinEd25519PublicKey& key, std::string_view sig, std::string_view msg) {
    // Success is told by the empty string, so a test that expects "" fails with the refusal text
    // in its output. An exception of an unrelated type is not caught and fails the test by itself.
    try {
        key.verify(sig, msg);
        return "";
    } catch (const InvalidEd25519Signature& e) {
        return e.what();
    }
}

std::string construction_error(std::string_view raw) {
    // The key is built just to see whether its constructor throws, and is dropped at once.
    try {
        BuiltinEd25519PublicKey key(raw);
        return "";
    } catch (const ValueError& e) {
        return e.what();
    }
}

// S + L as 32 little-endian bytes (below 2^256 for every S < L).
std::string add_l(std::string_view s) {
    const std::string l = unhex(L_ENC);
    std::string out(32, '\0');
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        // The casts matter where char is signed: the byte 0xed would otherwise add -19 instead of
        // 237. For example, s[0] = 0xff gives 255 + 237 = 492 = 0x1ec, so 0xec is stored and 1 is
        // carried into the next byte.
        const unsigned sum = static_cast<unsigned char>(s[i]) + static_cast<unsigned char>(l[i]) + carry;
        out[i] = static_cast<char>(sum & 0xFF);
        carry = sum >> 8;
    }
    return out;
}

// All fields but the name are hex text; an empty message is the empty string.
struct RfcVector {
    std::string name, public_key, message, signature;
};

class Rfc8032 : public ::testing::TestWithParam<RfcVector> {};

// Flips the lowest bit of each signature byte in turn, first through R (bytes 0 to 31), then
// through S (32 to 63). The refusal text is left open there, because a changed R may fail to
// decode or may decode and miss the equation.
TEST_P(Rfc8032, VerifiesAndRefusesEveryChangedByte) {
    const auto& v = GetParam();
    const BuiltinEd25519PublicKey key(unhex(v.public_key));
    const std::string msg = unhex(v.message);
    const std::string sig = unhex(v.signature);
    EXPECT_EQ(refusal(key, sig, msg), "");

    for (std::size_t i = 0; i < sig.size(); ++i) {
        std::string changed = sig;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_NE(refusal(key, changed, msg), "") << "signature byte " << i;
    }
    // An empty message has no bit to flip, so it becomes a single zero byte. Otherwise the top bit
    // of the middle byte changes: "af82" has size 2, so byte 1 goes from 0x82 to 0x02. R and S
    // stay well formed, which is why the exact mismatch text can be expected.
    std::string changed_msg = msg.empty() ? std::string(1, '\0') : msg;
    if (!msg.empty()) changed_msg[msg.size() / 2] ^= 0x80;
    EXPECT_EQ(refusal(key, sig, changed_msg), "Ed25519 signature mismatch");
}

// The lambda turns each vector's name into the test name, so names must be unique and use just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ed25519, Rfc8032,
    ::testing::Values(
        RfcVector{
            "test1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
            "d25bf5f0595bbe24655141438e7a100b"},
        RfcVector{
            "test2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c"
            "387b2eaeb4302aeeb00d291612bb0c00"},
        RfcVector{
            "test3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
            "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc659"
            "4a7c15e9716ed28dc027beceea1ec40a"},
        RfcVector{
            "test1024", "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
            std::string(testing::RFC8032_TEST_1024_MESSAGE),
            "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436d94b"
            "5e8fcd4f681e30a6ac00a9704a188a03"},
        RfcVector{
            "sha_abc", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
            "454d4423643ce80e2a9ac94fa54ca49f",
            "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e030"
            "3dca179c138ac17ad9bef1177331a704"}),
    [](const auto& info) { return info.param.name; });

// The RFC 8032 secret keys give the public keys of their vectors, so the
// OpenSSL signer the other tests use signs what the verifier checks.
TEST(Ed25519, RfcSeedsGiveTheirPublicKeys) {
    // The seed used here belongs to the vector "test1", and the expected text is that vector's
    // public key.
    EXPECT_EQ(
        hex(testing::TestSigner(unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"))
                .public_raw()),
        "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

// Since [L]B is the neutral element, S + L satisfies the same equation as S. The range check alone
// can refuse it, and the exact text shows that it did. The second case takes S = L, the lower edge
// of the refused range.
TEST(Ed25519, ScalarAtOrAboveLIsRefusedNotReduced) {
    const testing::TestSigner signer;
    const BuiltinEd25519PublicKey key(signer.public_raw());
    const std::string sig = signer.sign("manifest");
    const std::string malleated = sig.substr(0, 32) + add_l(sig.substr(32));
    EXPECT_EQ(refusal(key, malleated, "manifest"), "Non-canonical Ed25519 scalar S");
    EXPECT_EQ(refusal(key, sig.substr(0, 32) + unhex(L_ENC), "manifest"), "Non-canonical Ed25519 scalar S");
}

TEST(Ed25519, SignatureLengthMustBe64) {
    const testing::TestSigner signer;
    const BuiltinEd25519PublicKey key(signer.public_raw());
    const std::string sig = signer.sign("m");
    // The three lengths are 63, 65 and 0. Adding '\0' to a std::string appends a real zero byte,
    // so the second signature is one byte too long.
    EXPECT_EQ(refusal(key, sig.substr(0, 63), "m"), "Ed25519 signature must be 64 bytes");
    EXPECT_EQ(refusal(key, sig + '\0', "m"), "Ed25519 signature must be 64 bytes");
    EXPECT_EQ(refusal(key, "", "m"), "Ed25519 signature must be 64 bytes");
}

TEST(Ed25519, NonCanonicalRIsRefusedWithTheDecodingErrorAsCause) {
    const testing::TestSigner signer;
    const BuiltinEd25519PublicKey key(signer.public_raw());
    // S comes from a genuine signature and so is in range, which leaves R as the reason for the
    // refusal.
    const std::string s = signer.sign("m").substr(32);
    // The values are y = p, p + 1 and 2^255 - 1, which is p + 18: both ends of the range of
    // unreduced y and one value between. Their last byte is 0x7f, so the sign bit is clear and
    // plays no part.
    for (const auto r :
         {P_ENC, std::string_view("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
          std::string_view("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")}) {
        try {
            key.verify(unhex(r) + s, "m");
            ADD_FAILURE() << "accepted R " << r;
        } catch (const InvalidEd25519Signature& e) {
            EXPECT_STREQ(e.what(), "Invalid Ed25519 point: non-canonical y");
            try {
                // This call returns normally when the exception carries no nested one, so reaching
                // the next line means that the cause is absent.
                std::rethrow_if_nested(e);
                ADD_FAILURE() << "no cause attached";
            } catch (const ValueError& cause) {
                EXPECT_STREQ(cause.what(), "Invalid Ed25519 point: non-canonical y");
            }
        }
    }
}

// At x = 0 there is no negative twin, so a set sign bit would be a second encoding of the same
// point. The two encodings of y = 1 differ in that bit alone: one is refused, the other decodes to
// the neutral element. The rule is checked for R and, with y = p - 1, for a public key.
TEST(Ed25519, NegativeZeroIsRefusedAndItsPositiveTwinIsTheNeutralElement) {
    const testing::TestSigner signer;
    const BuiltinEd25519PublicKey key(signer.public_raw());
    const std::string s = signer.sign("m").substr(32);
    EXPECT_EQ(refusal(key, unhex(ONE_NEGATIVE) + s, "m"), "Invalid Ed25519 point: negative zero x");
    EXPECT_TRUE(detail::_ed_point_eq(detail::_ed_decode_point(unhex(ONE)), detail::_ed_curve().ID));
    // y = p - 1 has x = 0 as well.
    EXPECT_EQ(construction_error(unhex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff")),
              "Invalid Ed25519 point: negative zero x");
}

TEST(Ed25519, PublicKeyConstructionErrors) {
    const testing::TestSigner signer;
    // One byte short here and one byte long below; the length is reported before anything about
    // the point.
    EXPECT_EQ(construction_error(signer.public_raw().substr(0, 31)),
              "Ed25519 point encoding must be 32 bytes");
    EXPECT_EQ(construction_error(signer.public_raw() + "x"), "Ed25519 point encoding must be 32 bytes");
    EXPECT_EQ(construction_error(unhex(P_ENC)), "Invalid Ed25519 point: non-canonical y");
    EXPECT_EQ(construction_error(unhex(ONE_NEGATIVE)), "Invalid Ed25519 point: negative zero x");
    // y = 2 is not the y of any curve point.
    EXPECT_EQ(construction_error(unhex("0200000000000000000000000000000000000000000000000000000000000000")),
              "Invalid Ed25519 point: square root failed");
    // The bytes given to the factory must come back unchanged.
    EXPECT_EQ(BuiltinEd25519PublicKey::from_public_bytes(signer.public_raw()).public_bytes_raw(),
              signer.public_raw());
}

// With the neutral element as key, [k]A vanishes and the equation alone
// decides: R = [S]B verifies for every message.
TEST(Ed25519, NeutralElementKeyIsJudgedByTheEquationAlone) {
    const BuiltinEd25519PublicKey key(unhex(ONE));
    // ONE serves in two roles: as a point it is y = 1, the neutral element, and as a scalar it is
    // S = 1. Here R = B and [1]B = B, so the equation holds. In the last check R is the neutral
    // element while [S]B is still B, so it fails.
    const std::string sig = unhex(B_ENC) + unhex(ONE);
    EXPECT_EQ(refusal(key, sig, "any message"), "");
    EXPECT_EQ(refusal(key, sig, ""), "");
    EXPECT_EQ(refusal(key, unhex(ONE) + unhex(ONE), "m"), "Ed25519 signature mismatch");
}

// The scalars 0 and L must both lead to the neutral element. The scalar 1 must not, which rules
// out a multiplication that returns the neutral element for whatever it is given.
TEST(Ed25519, BasePointHasOrderL) {
    const auto& c = detail::_ed_curve();
    EXPECT_TRUE(detail::_ed_point_eq(detail::_ed_decode_point(unhex(B_ENC)), c.B));
    EXPECT_TRUE(detail::_ed_point_eq(detail::_ed_point_mul(detail::_ED_L, c.B), c.ID));
    EXPECT_TRUE(detail::_ed_point_eq(detail::_ed_point_mul({}, c.B), c.ID));
    EXPECT_FALSE(detail::_ed_point_eq(detail::_ed_point_mul({1, 0, 0, 0}, c.B), c.ID));
}

TEST(Ed25519, CoercesKeysAndUsesTheBuildKeyForNothing) {
    const testing::TestSigner signer;
    // A key may be given as raw bytes or as a finished key object; both must yield the same 32
    // bytes. Text of the wrong length is refused with ValueError.
    EXPECT_EQ(_coerce_public_key(signer.public_raw()).public_bytes_raw(), signer.public_raw());
    const BuiltinEd25519PublicKey key(signer.public_raw());
    EXPECT_EQ(_coerce_public_key(key).public_bytes_raw(), signer.public_raw());
    EXPECT_THROW(_coerce_public_key(std::string("short")), ValueError);
    // An empty argument stands for the key built into the program. A build may have none, and then
    // the call must throw, so the expectation follows what this build holds.
    if (UPDATE_SIGNING_PUBLIC_KEY().empty()) {
        EXPECT_THROW(_coerce_public_key({}), ValueError);
    } else {
        EXPECT_EQ(_coerce_public_key({}).public_bytes_raw(), UPDATE_SIGNING_PUBLIC_KEY());
    }
}

}  // namespace
}  // namespace velmora::updater
