// The Wycheproof Ed25519 verification cases. The expected verdict of each case
// follows from the verifier's own rules (exact 64-byte length, S < L, strict
// decoding of R, the equation without the cofactor); on every case of this
// set they agree with Wycheproof's "result", so no case needs an exception.
#include "updater/ed25519.hpp"
#include "updater/ed25519_vectors.hpp"
#include "updater/test_signer.hpp"

#include <gtest/gtest.h>

namespace velmora::updater {
namespace testing {
void PrintTo(const WycheproofCase& c, std::ostream* os) { *os << "tc" << c.tc_id << " (" << c.comment << ")"; }
}  // namespace testing

namespace {

using testing::unhex;
using testing::WycheproofCase;

class Wycheproof : public ::testing::TestWithParam<WycheproofCase> {};

TEST_P(Wycheproof, VerdictFollowsTheRules) {
    const auto& c = GetParam();
    const BuiltinEd25519PublicKey key(unhex(c.public_key));
    bool accepted = true;
    try {
        key.verify(unhex(c.signature), unhex(c.message));
    } catch (const InvalidEd25519Signature&) {
        accepted = false;
    }
    EXPECT_EQ(accepted, c.valid) << c.comment;
    // OpenSSL, the reference the differential test compares with, agrees here too.
    EXPECT_EQ(testing::openssl_verifies(unhex(c.public_key), unhex(c.signature), unhex(c.message)), c.valid);
}

INSTANTIATE_TEST_SUITE_P(Ed25519, Wycheproof, ::testing::ValuesIn(testing::wycheproof_ed25519_cases()),
                         [](const auto& info) { return "tc" + std::to_string(info.param.tc_id); });

}  // namespace
}  // namespace velmora::updater
