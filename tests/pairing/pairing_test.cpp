// The pairing service: pairing.json, the code and token it keeps, the test
// for a client on this PC, and the two constant-time comparisons.
#include "pairing/pairing.hpp"

#include "core/json.hpp"
#include "net/loop.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace velmora::pairing {
namespace {

using velmora::testing::TempDir;

// Binary mode keeps the bytes as they are on disk, since the tests compare the whole text of
// pairing.json.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary that dies at the end of the statement, so the text is flushed and
// closed before a Pairing opens the file.
void write_text(const std::filesystem::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

// The length test is needed: an empty string has no wrong character either and would pass the
// second half alone.
bool six_digits(const std::string& s) {
    return s.size() == 6 && s.find_first_not_of("0123456789") == std::string::npos;
}

// The characters are those of URL-safe Base64 without padding, so a "=" fails, as does any length
// but 32.
bool url_safe_token(const std::string& s) {
    return s.size() == 32 &&
           s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
               std::string::npos;
}

// host is optional because having no client address differs from having an empty one; the rows
// expect both to be not local.
struct LocalCase {
    std::string_view name;
    std::optional<std::string_view> host;
    bool local;
};
class IsLocal : public ::testing::TestWithParam<LocalCase> {};
TEST_P(IsLocal, Decides) {
    EXPECT_EQ(is_local(GetParam().host), GetParam().local);
}
INSTANTIATE_TEST_SUITE_P(
    Pairing, IsLocal,
    ::testing::Values(
        LocalCase{"loopback", "127.0.0.1", true}, LocalCase{"other_127", "127.8.9.10", true},
        LocalCase{"v6_loopback", "::1", true}, LocalCase{"v6_loopback_zone", "::1%lo", true},
        LocalCase{"v6_long_form", "0:0:0:0:0:0:0:1", true}, LocalCase{"localhost", "localhost", true},
        LocalCase{"localhost_upper", "LOCALHOST", false}, LocalCase{"empty", "", false},
        LocalCase{"none", std::nullopt, false}, LocalCase{"lan", "192.168.1.20", false},
        LocalCase{"mapped_v4", "::ffff:127.0.0.1", false}, LocalCase{"leading_zero", "127.0.0.01", false},
        LocalCase{"localhost_zone", "localhost%x", false}, LocalCase{"v6_other", "fe80::1", false}),
    [](const auto& i) { return std::string(i.param.name); });

// Neither "a" nor "b" exists yet, so the constructor has to make both folder levels before it
// writes.
TEST(PairingFile, NewFolderGetsAPrivateFileWithFreshValues) {
    TempDir dir;
    const auto data = dir.path() / "a" / "b";
    Pairing p(data);
    EXPECT_TRUE(six_digits(p.code())) << p.code();
    EXPECT_TRUE(url_safe_token(p.token())) << p.token();
    const auto file = data / "pairing.json";
    // Fixes the exact layout: code before token, with one space after each colon and comma.
    EXPECT_EQ(read_text(file), R"({"code": ")" + p.code() + R"(", "token": ")" + p.token() + R"("})");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. What is left must be read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST(PairingFile, ValuesSurviveARestartAndExtraMembersGoAtTheNextReset) {
    TempDir dir;
    write_text(dir.path() / "pairing.json", R"({"token": "tok", "extra": 1, "code": "12 34"})");
    Pairing p(dir.path());
    EXPECT_EQ(p.code(), "12 34");  // any text that is not empty is used as it stands
    EXPECT_EQ(p.token(), "tok");
    // Loading a usable file does not rewrite it, so the unknown member is still on disk here. The
    // reset then writes the file with code and token alone.
    EXPECT_NE(read_text(dir.path() / "pairing.json").find("extra"), std::string::npos);
    p.reset();
    EXPECT_EQ(read_text(dir.path() / "pairing.json").find("extra"), std::string::npos);
    // A second object on the same folder stands for a restart: it can know the new values only
    // from the file.
    Pairing again(dir.path());
    EXPECT_EQ(again.code(), p.code());
    EXPECT_EQ(again.token(), p.token());
}

struct DamagedCase {
    std::string_view name;
    std::string text;
};
class DamagedFile : public ::testing::TestWithParam<DamagedCase> {};
// One bad member costs both values: in the empty_code row the stored token "t" is usable text, yet
// the token afterwards must have 32 characters. The last check shows that the new values were also
// written back as valid JSON.
TEST_P(DamagedFile, GivesNewValues) {
    TempDir dir;
    write_text(dir.path() / "pairing.json", GetParam().text);
    Pairing p(dir.path());
    EXPECT_TRUE(six_digits(p.code()));
    EXPECT_TRUE(url_safe_token(p.token()));
    EXPECT_EQ(parse(read_text(dir.path() / "pairing.json")).at("token").as_string(), p.token());
}
// The bad_utf8 row is an ordinary literal, not a raw one, so that \xff becomes the single byte
// 0xFF, which valid UTF-8 never contains.
INSTANTIATE_TEST_SUITE_P(Pairing, DamagedFile,
                         ::testing::Values(DamagedCase{"not_json", "{code"}, DamagedCase{"a_list", "[1, 2]"},
                                           DamagedCase{"empty_code", R"({"code": "", "token": "t"})"},
                                           DamagedCase{"no_token", R"({"code": "123456"})"},
                                           DamagedCase{"token_not_text",
                                                       R"({"code": "123456", "token": [1]})"},
                                           DamagedCase{"bad_utf8", "{\"code\": \"\xff\", \"token\": \"t\"}"},
                                           DamagedCase{"empty_file", ""}),
                         [](const auto& i) { return std::string(i.param.name); });

// A plain file in the folder's place stops root as well, whom permission bits would not stop, so
// the test holds for whichever user runs it.
TEST(PairingFile, AFileThatCannotBeWrittenFailsConstruction) {
    TempDir dir;
    write_text(dir.path() / "blocker", "x");  // a file where the data folder should be
    EXPECT_THROW(Pairing(dir.path() / "blocker"), std::filesystem::filesystem_error);
}

struct CodeCase {
    std::string_view name;
    std::string sent;  // "@" stands for the current code
    bool accepted;
};
class CheckCode : public ::testing::TestWithParam<CodeCase> {};
TEST_P(CheckCode, ComparesTheStrippedText) {
    TempDir dir;
    // The stored code is fixed so that the rows can spell it out. It begins with zero, so
    // comparing as numbers would wrongly take "12345" for it.
    write_text(dir.path() / "pairing.json", R"({"code": "012345", "token": "t"})");
    const Pairing p(dir.path());
    EXPECT_EQ(p.check_code(GetParam().sent), GetParam().accepted);
}
// Whitespace is stripped at the ends only. The non_ascii row begins with a full-width zero, which
// takes three bytes in UTF-8, so that text is 8 bytes long and must not be folded to the ASCII
// digit.
INSTANTIATE_TEST_SUITE_P(
    Pairing, CheckCode,
    ::testing::Values(CodeCase{"exact", "012345", true}, CodeCase{"spaces_around", "  012345 ", true},
                      CodeCase{"tab_and_newline", "\t012345\n", true},
                      CodeCase{"inner_space", "012 345", false}, CodeCase{"seventh_digit", "0123456", false},
                      CodeCase{"without_leading_zero", "12345", false}, CodeCase{"empty", "", false},
                      CodeCase{"non_ascii", "０12345", false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Allowed, LocalAlwaysRemoteOnlyWithTheCurrentToken) {
    TempDir dir;
    Pairing p(dir.path());
    // A copy, because the old token is still needed after reset() has replaced it.
    const std::string token = p.token();
    EXPECT_TRUE(p.allowed("127.0.0.1", std::nullopt));
    // For a local client the token plays no part, so even a wrong one does no harm.
    EXPECT_TRUE(p.allowed("::1", "wrong"));
    EXPECT_FALSE(p.allowed("192.168.1.7", std::nullopt));
    EXPECT_FALSE(p.allowed("192.168.1.7", ""));
    EXPECT_FALSE(p.allowed(std::nullopt, std::nullopt));
    // The first 31 of the 32 characters: a matching beginning is not enough.
    EXPECT_FALSE(p.allowed("192.168.1.7", token.substr(0, 31)));
    EXPECT_TRUE(p.allowed("192.168.1.7", token));
    p.reset();
    EXPECT_FALSE(p.allowed("192.168.1.7", token));
    EXPECT_TRUE(p.allowed("192.168.1.7", p.token()));
}

TEST(Renewal, ANewCodeKeepsTheTokenAndAResetChangesBoth) {
    TempDir dir;
    Pairing p(dir.path());
    const std::string code = p.code();
    const std::string token = p.token();
    // One failure on record before the renewal tells the two calls apart: a new code leaves the
    // count at 1, a reset empties the table.
    p.attempts().add_failure("192.168.1.7", 1.0);
    net::EventLoop loop;
    // Codes repeat one time in a million; draw until one differs.
    for (int i = 0; i < 5 && p.code() == code; ++i)
        net::run_awaitable(loop.context(), p.renew_code_from_loop());
    EXPECT_NE(p.code(), code);
    EXPECT_EQ(p.token(), token);
    EXPECT_EQ(p.attempts().failures("192.168.1.7"), 1);
    // A fresh object reads the file, which shows that the renewed code was saved and not just held
    // in memory.
    EXPECT_EQ(Pairing(dir.path()).code(), p.code());

    net::run_awaitable(loop.context(), p.reset_from_loop());
    EXPECT_NE(p.token(), token);
    EXPECT_EQ(p.attempts().size(), 0u);
    EXPECT_EQ(Pairing(dir.path()).token(), p.token());
}

TEST(SecretEquals, DependsOnContentAndLength) {
    // The pairs cover equal text, a difference in the last character, a longer text with the same
    // beginning, and two empty texts, which count as equal.
    EXPECT_TRUE(secret_equals("abc", "abc"));
    EXPECT_FALSE(secret_equals("abc", "abd"));
    EXPECT_FALSE(secret_equals("abc", "abcd"));
    EXPECT_TRUE(secret_equals("", ""));
}

// Paths match whole and by case: a trailing slash, a longer path below /api/pair or capitals do
// not count as open.
TEST(OpenPaths, HoldExactlyTheTwoDevicePaths) {
    EXPECT_TRUE(is_open_path("/api/pair"));
    EXPECT_TRUE(is_open_path("/api/pair/status"));
    EXPECT_FALSE(is_open_path("/api/pair/"));
    EXPECT_FALSE(is_open_path("/api/pair/info"));
    EXPECT_FALSE(is_open_path("/api/pair/reset"));
    EXPECT_FALSE(is_open_path("/API/pair"));
}

}  // namespace
}  // namespace velmora::pairing
