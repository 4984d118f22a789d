/*
 * Checks the form and spread of random identifiers, and a clock whose two sources can be swapped.
 * The swapped sources outlive the call that sets them, so each clock test ends its use of them
 * with a reset.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/regex.hpp"

namespace velmora {
namespace {

class RandomHex : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RandomHex, HasTheLengthAndLowerCaseHexDigits) {
    const std::string id = random_hex(GetParam());
    EXPECT_EQ(id.size(), GetParam());
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
}

// The odd lengths need half of a random byte, and zero must give an empty text.
INSTANTIATE_TEST_SUITE_P(Ids, RandomHex, ::testing::Values(0, 1, 7, 12, 32, 64));

TEST(Ids, RandomValuesDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) seen.insert(random_hex(16));
    // 16 hex digits are 64 random bits, so a repeat among 100 values is practically impossible.
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(random_bytes(0), "");
    EXPECT_EQ(random_bytes(33).size(), 33u);
}

TEST(Ids, Uuid4HasVersionAndVariantBits) {
    const Regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<char> variants;
    for (int i = 0; i < 200; ++i) {
        const std::string u = uuid4();
        EXPECT_TRUE(form.fullmatch(u)) << u;
        // Index 19 is the first digit of the fourth group: 8 + 4 + 4 digits and three hyphens come
        // before it.
        variants.insert(u[19]);
    }
    EXPECT_GT(variants.size(), 1u);  // the two free variant bits stay random
}

TEST(Ids, TokenUrlsafeIsUnpaddedUrlSafeBase64) {
    // 24 bytes make 32 characters, 1 byte 2: no padding, no "+" or "/".
    for (const auto& [bytes, chars] : {std::pair{24u, 32u}, std::pair{1u, 2u}, std::pair{2u, 3u}}) {
        const std::string t = token_urlsafe(bytes);
        EXPECT_EQ(t.size(), chars);
        EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << t;
    }
}

TEST(Clock, TestSourcesReplaceAndReset) {
    double wall = 1000.0, mono = 5.0;
    // The sources capture the locals by reference, so time moves on when the test assigns to them.
    Clock::set_for_test([&] { return wall; }, [&] { return mono; });
    EXPECT_EQ(Clock::now(), 1000.0);
    wall += 60;
    mono += 1.5;
    EXPECT_EQ(Clock::now(), 1060.0);
    EXPECT_EQ(Clock::monotonic(), 6.5);
    Clock::reset();
    const double real =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The wide tolerance only tells the real time from the faked 1060.
    EXPECT_NEAR(Clock::now(), real, 3600.0);
}

TEST(Clock, EmptyTestSourceKeepsTheRealOne) {
    Clock::set_for_test([] { return 42.0; }, nullptr);
    const double a = Clock::monotonic();
    const double b = Clock::monotonic();
    EXPECT_EQ(Clock::now(), 42.0);
    EXPECT_LE(a, b);
    EXPECT_GT(a, 0.0);
    Clock::reset();
}

}  // namespace
}  // namespace velmora
