// Differential test: the verifier and OpenSSL judge the same signatures,
// random and mutated, and must agree except where the verifier's rules
// deliberately differ. The one difference is in building the public key:
//   - a key whose y is not reduced (y >= p): OpenSSL reduces it, the verifier
//     refuses the key ("Invalid Ed25519 point: non-canonical y");
//   - a key with x = 0 and the sign bit set: OpenSSL ignores the sign, the
//     verifier refuses the key ("Invalid Ed25519 point: negative zero x").
// A refused key makes every signature fail, so in both cases the verifier
// says "invalid" where OpenSSL may say "valid". R, S and the equation are
// judged alike: OpenSSL compares R's bytes with the encoding of [S]B - [k]A,
// which refuses the same non-canonical and off-curve R, and it checks S < L
// and uses the equation without the cofactor as well.
#include "updater/ed25519.hpp"
#include "updater/test_signer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace velmora::updater {
namespace {

using testing::unhex;

enum class KeyKind { ordinary, non_canonical, negative_zero };

KeyKind kind_of(std::string_view raw) {
    try {
        BuiltinEd25519PublicKey key(raw);
    } catch (const ValueError& e) {
        const std::string text = e.what();
        if (text == "Invalid Ed25519 point: non-canonical y") return KeyKind::non_canonical;
        if (text == "Invalid Ed25519 point: negative zero x") return KeyKind::negative_zero;
    }
    return KeyKind::ordinary;
}

bool ours(std::string_view raw, std::string_view sig, std::string_view msg) {
    try {
        BuiltinEd25519PublicKey(raw).verify(sig, msg);
        return true;
    } catch (const ValueError&) {
        return false;
    }
}

class Differential : public ::testing::Test {
protected:
    std::mt19937_64 rng{20240611};
    int compared = 0;
    int accepted = 0;
    std::map<KeyKind, int> deliberate;

    std::string random_bytes(std::size_t n) {
        std::string out(n, '\0');
        for (auto& ch : out) ch = static_cast<char>(rng() & 0xFF);
        return out;
    }

    void judge(std::string_view key, std::string_view sig, std::string_view msg) {
        ++compared;
        const bool mine = ours(key, sig, msg);
        const bool theirs = testing::openssl_verifies(key, sig, msg);
        accepted += theirs ? 1 : 0;
        if (mine == theirs) return;
        const KeyKind kind = kind_of(key);
        if (kind != KeyKind::ordinary && !mine && theirs) {
            ++deliberate[kind];
            return;
        }
        ADD_FAILURE() << "verdicts differ: ours " << mine << ", OpenSSL " << theirs << "\n key "
                      << testing::hex(key) << "\n sig " << testing::hex(sig) << "\n msg "
                      << testing::hex(msg);
    }
};

TEST_F(Differential, RandomAndMutatedSignaturesOfRealKeys) {
    const std::string l = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    for (int k = 0; k < 24; ++k) {
        const testing::TestSigner signer;
        const std::string& pub = signer.public_raw();
        for (int m = 0; m < 16; ++m) {
            const std::string msg = random_bytes(rng() % 200);
            const std::string sig = signer.sign(msg);
            judge(pub, sig, msg);

            std::string flipped = sig;
            const auto bit = rng() % 512;
            flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
            judge(pub, flipped, msg);

            std::string other_msg = msg + 'x';
            judge(pub, sig, other_msg);

            judge(pub, random_bytes(32) + sig.substr(32), msg);

            std::string small_s = random_bytes(32);
            small_s[31] = static_cast<char>(small_s[31] & 0x0F);  // mostly below L
            judge(pub, sig.substr(0, 32) + small_s, msg);

            std::string s_plus_l(32, '\0');
            unsigned carry = 0;
            for (std::size_t i = 0; i < 32; ++i) {
                const unsigned sum =
                    static_cast<unsigned char>(sig[32 + i]) + static_cast<unsigned char>(l[i]) + carry;
                s_plus_l[i] = static_cast<char>(sum & 0xFF);
                carry = sum >> 8;
            }
            judge(pub, sig.substr(0, 32) + s_plus_l, msg);

            judge(pub, random_bytes(64), msg);
        }
    }
    EXPECT_TRUE(deliberate.empty());
    EXPECT_GE(accepted, 24 * 16);
}

TEST_F(Differential, RandomKeys) {
    for (int i = 0; i < 400; ++i) judge(random_bytes(32), random_bytes(64), random_bytes(rng() % 64));
}

// Small-order keys, their non-canonical and negative-zero encodings, and
// signatures with S = 0 whose R runs over every small-order point: some of them
// hold under the equation without the cofactor, for both verifiers alike.
TEST_F(Differential, SmallOrderKeysAndTheirOtherEncodings) {
    const std::vector<std::string> small_order = {
        unhex("0100000000000000000000000000000000000000000000000000000000000000"),  // neutral, order 1
        unhex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // (0, -1), order 2
        unhex("0000000000000000000000000000000000000000000000000000000000000000"),  // order 4
        unhex("0000000000000000000000000000000000000000000000000000000000000080"),  // order 4
        unhex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),  // order 8
        unhex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"),
        unhex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"),
        unhex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"),
    };
    std::vector<std::string> keys = small_order;
    keys.push_back(unhex("0100000000000000000000000000000000000000000000000000000000000080"));  // -0, y = 1
    keys.push_back(unhex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"));  // -0, y = -1
    keys.push_back(unhex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"));  // y = p + 1
    keys.push_back(unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"));  // y = p
    std::vector<std::string> rs = small_order;
    rs.push_back(unhex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"));  // R: y = p + 1
    const std::string zero(32, '\0');
    for (const auto& key : keys) {
        for (int m = 0; m < 6; ++m) {
            const std::string msg = random_bytes(1 + rng() % 40);
            for (const auto& r : rs) judge(key, r + zero, msg);
        }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(deliberate[KeyKind::non_canonical], 0);
    EXPECT_GT(deliberate[KeyKind::negative_zero], 0);
}

}  // namespace
}  // namespace velmora::updater
