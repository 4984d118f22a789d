// Download URL rules and installer file names.
#include "updater/download_url.hpp"
#include "updater/errors.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora::updater {
namespace {

// Checks the URL rules and the installer naming by tables. Accepted URLs must come back in cleaned
// form, refused ones must throw UpdateValidationError with the exact text, and installer names
// come from the URL's last path segment or from the version. Both URL tables share one row type,
// so the meaning of its last field depends on the table. Row names become part of the test names,
// so within a table they must be unique and made of letters, digits and underscores.
struct UrlCase {
    std::string name, url, result;  // result: the cleaned URL, or the refusal text
};

class UrlAccepted : public ::testing::TestWithParam<UrlCase> {};
TEST_P(UrlAccepted, ReturnsTheCleanedUrl) {
    EXPECT_EQ(validate_download_url(GetParam().url), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    DownloadUrl, UrlAccepted,
    ::testing::Values(UrlCase{"https_any_host", "https://dl.example/a.exe", "https://dl.example/a.exe"},
                      UrlCase{"stripped", "  https://dl.example/a.exe \n", "https://dl.example/a.exe"},
                      UrlCase{"loopback_v4", "http://127.0.0.1/a.exe", "http://127.0.0.1/a.exe"},
                      UrlCase{"loopback_v4_port", "http://127.0.0.1:8080/a.exe",
                              "http://127.0.0.1:8080/a.exe"},
                      UrlCase{"localhost", "http://localhost/a", "http://localhost/a"},
                      UrlCase{"loopback_v6", "http://[::1]:9000/a", "http://[::1]:9000/a"},
                      UrlCase{"upper_case_kept", "HTTP://LocalHost/A.EXE", "HTTP://LocalHost/A.EXE"},
                      UrlCase{"single_dots", "https://h/a/./b/.", "https://h/a/./b/."},
                      UrlCase{"three_dots", "https://h/.../a", "https://h/.../a"},
                      UrlCase{"encoded_dots", "https://h/%2e%2e/a", "https://h/%2e%2e/a"},
                      UrlCase{"dots_in_query", "https://h/a?next=../..#../x", "https://h/a?next=../..#../x"},
                      UrlCase{"dots_before_params_not_last", "https://h/..;x/b", "https://h/..;x/b"}),
    [](const auto& info) { return info.param.name; });

class UrlRefused : public ::testing::TestWithParam<UrlCase> {};
TEST_P(UrlRefused, WithTheRuleText) {
    try {
        validate_download_url(GetParam().url);
        // Reached only when nothing was thrown. An exception of another type is not caught below
        // and fails the test as well.
        ADD_FAILURE() << "accepted";
    } catch (const UpdateValidationError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().result);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DownloadUrl, UrlRefused,
    ::testing::Values(
        UrlCase{"empty", "", "Empty update download URL"},
        UrlCase{"blank", " \t ", "Empty update download URL"},
        UrlCase{"ftp", "ftp://h/a.exe", "Unsupported update URL scheme or host: 'ftp://h/a.exe'"},
        UrlCase{"no_scheme", "dl.example/a.exe", "Unsupported update URL scheme or host: 'dl.example/a.exe'"},
        UrlCase{"no_authority", "https:///a.exe", "Unsupported update URL scheme or host: 'https:///a.exe'"},
        UrlCase{"scheme_only", "https:", "Unsupported update URL scheme or host: 'https:'"},
        UrlCase{"port_only", "https://:443/a", "Unsupported update URL scheme or host: 'https://:443/a'"},
        UrlCase{"unclosed_bracket", "https://[::1/a",
                "Unsupported update URL scheme or host: 'https://[::1/a'"},
        UrlCase{"credentials", "https://user:pw@h/a.exe",
                "Credentials are not allowed in update URL: 'https://h/a.exe'"},
        UrlCase{"empty_user", "https://@h/a.exe",
                "Credentials are not allowed in update URL: 'https://h/a.exe'"},
        UrlCase{"credentials_before_http_rule", "http://u@localhost/a",
                "Credentials are not allowed in update URL: 'http://localhost/a'"},
        UrlCase{"plain_http_remote", "http://dl.example/a.exe",
                "Plaintext http:// is only allowed on loopback hosts: 'http://dl.example/a.exe'"},
        UrlCase{"plain_http_other_loopback", "http://127.0.0.2/a",
                "Plaintext http:// is only allowed on loopback hosts: 'http://127.0.0.2/a'"},
        UrlCase{"quote_in_url", "http://dl.example/it's.exe",
                "Plaintext http:// is only allowed on loopback hosts: \"http://dl.example/it's.exe\""},
        UrlCase{"traversal", "https://h/a/../b.exe",
                "Path traversal segment not allowed in URL: 'https://h/a/../b.exe'"},
        UrlCase{"traversal_last", "https://h/a/..",
                "Path traversal segment not allowed in URL: 'https://h/a/..'"},
        UrlCase{"traversal_before_params", "https://h/a/..;v=1",
                "Path traversal segment not allowed in URL: 'https://h/a/..;v=1'"}),
    [](const auto& info) { return info.param.name; });

struct NameCase {
    // The version affects the expected name only in rows whose URL gives no usable file name.
    std::string name, url, version, expected;
};
class InstallerName : public ::testing::TestWithParam<NameCase> {};
TEST_P(InstallerName, IsSafe) {
    // For the fallback name the version is cleaned first: "1:2/3" becomes "1_2_3", " .1.2. " loses
    // its outer blanks and dots to give "1.2", and "..." leaves nothing, so the word "update"
    // takes its place.
    EXPECT_EQ(_safe_installer_filename(GetParam().url, GetParam().version), GetParam().expected);
}

// The name is the last segment once query, fragment and parameters are cut, with a backslash
// splitting like a slash: "dir\evil.exe" gives "evil.exe". It is kept if it ends in .exe in any
// letter case, with characters such as ":" and "*" turned into "_", so "a:b*c.exe" gives
// "a_b_c.exe". Escapes are not decoded. An empty segment, another extension or a ".." inside the
// name leads to the fallback built from the version.
INSTANTIATE_TEST_SUITE_P(
    DownloadUrl, InstallerName,
    ::testing::Values(NameCase{"exe_kept", "https://h/dl/Setup.exe", "1.2.0", "Setup.exe"},
                      NameCase{"no_exe", "https://h/download", "1.2.0", "VelmoraStudio-1.2.0-Update.exe"},
                      NameCase{"encoded_kept", "https://h/Setup%20Full.EXE", "1.2.0", "Setup%20Full.EXE"},
                      NameCase{"double_dot", "https://h/a..b.exe", "1.2.0", "VelmoraStudio-1.2.0-Update.exe"},
                      NameCase{"ends_with_slash", "https://h/dir/", "1.2.0",
                               "VelmoraStudio-1.2.0-Update.exe"},
                      NameCase{"query_and_fragment", "https://h/x.exe?sig=1#frag", "1", "x.exe"},
                      NameCase{"params", "https://h/x.exe;v=2", "1", "x.exe"},
                      NameCase{"backslash_splits", "https://h/dir\\evil.exe", "1", "evil.exe"},
                      NameCase{"unsafe_replaced", "https://h/a:b*c.exe", "1", "a_b_c.exe"},
                      NameCase{"msi", "https://h/x.msi", "1.2.0", "VelmoraStudio-1.2.0-Update.exe"},
                      NameCase{"version_unsafe", "https://h/d", "1:2/3", "VelmoraStudio-1_2_3-Update.exe"},
                      NameCase{"version_dots", "https://h/d", " .1.2. ", "VelmoraStudio-1.2-Update.exe"},
                      NameCase{"version_only_dots", "https://h/d", "...", "VelmoraStudio-update-Update.exe"},
                      NameCase{"version_empty", "https://h/d", "", "VelmoraStudio-update-Update.exe"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::updater
