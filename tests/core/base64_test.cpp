/*
 * Checks that decoding is lenient about foreign characters but strict about padding, and that it
 * undoes the encoder.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora {
namespace {

struct DecodeCase {
    std::string_view name;
    std::string text;
    std::string raw;
};

class Base64Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, DecodesLikePython) {
    EXPECT_EQ(base64_decode(GetParam().text), GetParam().raw);
}

// Characters outside the alphabet are dropped first, so " Q\nU-J\tD*" reads as QUJD. Padding ends
// a group, not the text: QQ== gives "A" and QUI= then adds "AB".
INSTANTIATE_TEST_SUITE_P(
    Texts, Base64Decode,
    ::testing::Values(DecodeCase{"empty", "", ""}, DecodeCase{"whole", "QUJD", "ABC"},
                      DecodeCase{"one_pad", "QUI=", "AB"}, DecodeCase{"two_pads", "QQ==", "A"},
                      DecodeCase{"outside_alphabet_skipped", " Q\nU-J\tD*", "ABC"},
                      DecodeCase{"groups_after_padding", "QQ==QUI=", "AAB"},
                      DecodeCase{"all_bytes", "AP8Q/w==", std::string("\x00\xff\x10\xff", 4)}),
    [](const auto& i) { return std::string(i.param.name); });

// Three characters lack their "=", and a single one carries 6 bits, too few for a byte however it
// is padded.
TEST(Base64, BrokenPaddingIsRefused) {
    EXPECT_THROW(base64_decode("QUJ"), std::invalid_argument);
    EXPECT_THROW(base64_decode("Q"), std::invalid_argument);
    EXPECT_THROW(base64_decode("Q==="), std::invalid_argument);
}

TEST(Base64, RoundTrip) {
    std::string raw;
    // The factor 7 is odd, so the first 256 steps already produce every byte value.
    for (int i = 0; i < 300; ++i) raw.push_back(char(i * 7));
    EXPECT_EQ(base64_decode(base64_encode(raw)), raw);
}

}  // namespace
}  // namespace velmora
