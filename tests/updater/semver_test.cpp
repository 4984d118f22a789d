/*
 * Pins down how version texts are parsed, refused and ordered, and how the update channel and the
 * server address are chosen. Accepted spellings and the exact error texts come first, then the
 * ordering, over one full chain and over single pairs, and last the decisions that depend on
 * versions and settings. Most cases sit in tables that feed a parameterised test, so a new rule
 * usually needs only a new row. The tests share no objects, but the last one changes an
 * environment variable of the whole process and has to leave it unset.
 */
#include "updater/semver.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora::updater {
namespace {

// Gives "" when the text parses, so a version that is wrongly accepted shows up as a mismatch with
// the expected message. Exceptions other than ValueError pass through and fail the test.
std::string parse_error(std::string_view ver) {
    try {
        parse_semver(ver);
        return "";
    } catch (const ValueError& e) {
        return e.what();
    }
}

TEST(SemVer, TolerancesParseToTheSameVersion) {
    // The numbers are held as digits in text, not as integers, so their size has no limit. Leading
    // zeros are dropped on parsing, which is why "01.2.03" equals this value.
    const SemVer expected{"1", "2", "3", {}};
    for (const auto* text :
         {"1.2.3", "v1.2.3", "01.2.03", " 1.2.3 ", "\t1.2.3\n", "1.2.3+build.7", "1.2.3+a..b"}) {
        EXPECT_EQ(parse_semver(text), expected) << text;
        EXPECT_EQ(compare_semver(text, "1.2.3"), 0) << text;
    }
    // Each identifier is a pair of kind and text: 0 for a number and 1 for other text. A hyphen
    // inside an identifier belongs to it, so "x-y" stays whole, and "01" becomes the number "1".
    EXPECT_EQ(parse_semver("1.0.0-x-y.01.rc").prerelease,
              (std::vector<PrereleaseId>{{1, "x-y"}, {0, "1"}, {1, "rc"}}));
}

struct BadVersion {
    std::string name, text, error;
};
class SemVerRefuses : public ::testing::TestWithParam<BadVersion> {};

TEST_P(SemVerRefuses, WithTheExactText) {
    // The whole message is compared, so its wording and its quoting are part of what callers can
    // rely on.
    EXPECT_EQ(parse_error(GetParam().text), GetParam().error);
}

// Text that doesn't have the shape of a version gives the first message, while a well-shaped one
// with nothing between, before or after the points of its prerelease gives the second. A bare
// "1.2.3-" falls in the first group. The message quotes the input as it came, with outer spaces
// kept; a quote and a control character are escaped, but the byte 0xff is passed on unchanged.
// Empty parts are refused only in the prerelease: "1.2.3+a..b" is accepted above.
INSTANTIATE_TEST_SUITE_P(
    SemVer, SemVerRefuses,
    ::testing::Values(BadVersion{"upper_v", "V1.2.3", "Invalid SemVer string: 'V1.2.3'"},
                      BadVersion{"two_parts", "1.2", "Invalid SemVer string: '1.2'"},
                      BadVersion{"two_parts_spaced", " 1.2 ", "Invalid SemVer string: ' 1.2 '"},
                      BadVersion{"four_parts", "1.2.3.4", "Invalid SemVer string: '1.2.3.4'"},
                      BadVersion{"empty_prerelease_part", "1.2.3-", "Invalid SemVer string: '1.2.3-'"},
                      BadVersion{"empty_build_part", "1.2.3+", "Invalid SemVer string: '1.2.3+'"},
                      BadVersion{"underscore", "1.2.3-rc_1", "Invalid SemVer string: '1.2.3-rc_1'"},
                      BadVersion{"empty", "", "Invalid SemVer string: ''"},
                      BadVersion{"non_ascii_digits", "\xd9\xa1.2.3", "Invalid SemVer string: '\xd9\xa1.2.3'"},
                      BadVersion{"quote_escaped", "1'2", "Invalid SemVer string: '1\\'2'"},
                      BadVersion{"control_escaped", "1.2.3\x01", "Invalid SemVer string: '1.2.3\\x01'"},
                      BadVersion{"not_utf8", "1.2.\xff", "Invalid SemVer string: '1.2.\xff'"},
                      BadVersion{"empty_identifier", "1.0.0-a..b",
                                 "Empty prerelease identifier in '1.0.0-a..b'"},
                      BadVersion{"final_point", "1.0.0-rc.", "Empty prerelease identifier in '1.0.0-rc.'"},
                      BadVersion{"leading_point", "1.0.0-.rc", "Empty prerelease identifier in '1.0.0-.rc'"}),
    [](const auto& info) { return info.param.name; });

TEST(SemVer, PrecedenceChainIsStrictlyAscending) {
    // Neighbours differ by one rule each: "alpha" is below "alpha.1" because it has fewer
    // identifiers, "beta.2" is below "beta.11" by value, and "1.0.0-rc.1" is below "1.0.0" because
    // a prerelease comes before its release. "1.1.0-0" is still above "1.0.1".
    const std::vector<std::string> chain = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                            "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                            "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                            "1.1.0-0",     "1.1.0",         "2.0.0"};
    // Compares all 144 ordered pairs, not just neighbours, so a rule that holds between two steps
    // but breaks over a longer distance, or in reverse, is found too.
    for (std::size_t i = 0; i < chain.size(); ++i) {
        for (std::size_t j = 0; j < chain.size(); ++j) {
            // The result must be exactly -1, 0 or 1, not merely of the right sign.
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(compare_semver(chain[i], chain[j]), expected) << chain[i] << " vs " << chain[j];
        }
    }
}

struct Order {
    std::string name, a, b;
    int expected;
};
class SemVerOrder : public ::testing::TestWithParam<Order> {};

// Each pair is also compared the other way round, where the sign must flip and 0 must stay 0.
TEST_P(SemVerOrder, Compares) {
    EXPECT_EQ(compare_semver(GetParam().a, GetParam().b), GetParam().expected);
    EXPECT_EQ(compare_semver(GetParam().b, GetParam().a), -GetParam().expected);
}

// The wide numbers guard against a change to integer parsing: 18446744073709551616 is 2 to the
// power of 64 and the value beside it is ten times that, so both would wrap to 0 in 64 bits and
// look equal. Text is compared character by character: "B" is below "a", and "rc10" is below "rc9"
// because '1' is below '9'.
INSTANTIATE_TEST_SUITE_P(SemVer, SemVerOrder,
                         ::testing::Values(Order{"numeric_by_value", "1.0.0-2", "1.0.0-10", -1},
                                           Order{"numeric_below_alphanumeric", "1.0.0-10", "1.0.0-a", -1},
                                           Order{"upper_below_lower", "1.0.0-B", "1.0.0-a", -1},
                                           Order{"text_not_natural", "1.0.0-rc10", "1.0.0-rc9", -1},
                                           Order{"build_ignored", "1.0.0-rc.1+build.5", "1.0.0-rc.1", 0},
                                           Order{"leading_zero_identifier", "1.0.0-rc.01", "1.0.0-rc.1", 0},
                                           Order{"numbers_wider_than_64_bits", "1.0.99999999999999999999999",
                                                 "1.0.100000000000000000000000", -1},
                                           Order{"wide_numbers_with_zeros", "000000000000000000000000012.0.0",
                                                 "12.0.0", 0},
                                           Order{"wide_prerelease_number", "1.0.0-184467440737095516160",
                                                 "1.0.0-18446744073709551616", 1},
                                           Order{"major_decides", "10.0.0", "9.99.99", 1}),
                         [](const auto& info) { return info.param.name; });

// The candidate comes first and the version it is measured against second; equal versions are
// neither newer nor below.
TEST(SemVer, NewerAndBelow) {
    EXPECT_TRUE(is_newer_version("0.1.0", "0.1.0-beta"));
    EXPECT_TRUE(is_newer_version("0.2.0-beta", "0.1.0"));
    EXPECT_FALSE(is_newer_version("0.1.0-beta", "0.1.0-beta"));
    EXPECT_TRUE(is_version_below("0.1.0-beta", "0.1.0"));
    EXPECT_FALSE(is_version_below("0.1.0", "0.1.0"));
    // A text that isn't a version throws instead of answering false, so callers have to handle it.
    EXPECT_THROW(is_newer_version("latest", "0.1.0"), ValueError);
}

// The setting is optional: std::nullopt stands for no setting at all, which differs from an empty
// text but resolves the same way.
struct ChannelCase {
    std::string name;
    std::optional<std::string> configured;
    std::string version, expected;
};
class ChannelResolution : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelResolution, Resolves) {
    EXPECT_EQ(resolve_update_channel(GetParam().configured, GetParam().version), GetParam().expected);
}

// "stable" and "beta" win whatever the version is, after trimming and lower-casing. Anything else,
// "nightly" included, lets the version decide. There a hyphen in the build part is enough for
// beta, as "1.2.0+build-7" shows, although by precedence that version is a release.
INSTANTIATE_TEST_SUITE_P(Channels, ChannelResolution,
                         ::testing::Values(ChannelCase{"stable_spaced", " Stable ", "0.1.0-beta", "stable"},
                                           ChannelCase{"beta_upper", "BETA", "1.0.0", "beta"},
                                           ChannelCase{"auto_prerelease", "auto", "0.1.0-beta", "beta"},
                                           ChannelCase{"auto_release", "auto", "1.2.0", "stable"},
                                           ChannelCase{"none_hyphen_in_build", std::nullopt, "1.2.0+build-7",
                                                       "beta"},
                                           ChannelCase{"empty_counts_as_auto", "", "1.2.0", "stable"},
                                           ChannelCase{"other_word", "nightly", "1.2.0", "stable"},
                                           ChannelCase{"not_a_version", "auto", "not-a-version", "beta"}),
                         [](const auto& info) { return info.param.name; });

TEST(UpdateUrl, EnvironmentOverridesTheDefault) {
    ::setenv("VELMORA_UPDATE_URL", "  https://mirror.example/base// ", 1);
    // Outer spaces and all trailing slashes are removed, so a path can be appended with a single
    // slash.
    EXPECT_EQ(resolve_update_url(), "https://mirror.example/base");
    ::setenv("VELMORA_UPDATE_URL", " \t ", 1);
    // A value of only white space counts as not set.
    EXPECT_EQ(resolve_update_url(), DEFAULT_UPDATE_URL);
    ::setenv("VELMORA_UPDATE_URL", "///", 1);
    // Slashes are not white space, so this value gets past the blank test and is then stripped to
    // nothing; the default doesn't step in.
    EXPECT_EQ(resolve_update_url(), "");
    ::unsetenv("VELMORA_UPDATE_URL");
    // With the variable removed the default is back, and tests that run later in this process
    // don't inherit a value from here.
    EXPECT_EQ(resolve_update_url(), DEFAULT_UPDATE_URL);
}

}  // namespace
}  // namespace velmora::updater
