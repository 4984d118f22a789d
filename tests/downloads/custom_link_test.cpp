/*
 * Checks how a link typed by a user, with an optional file name, becomes a catalog entry or a
 * refusal with an exact message. Each table row goes through file_from_url with the same folder
 * and hub address, and one test body handles both outcomes. No server is involved, since the rows
 * test only the link's text and the resulting fields.
 */
#include "downloads/custom_link.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace velmora::downloads {
namespace {

// Passed as the hub address, so that blob pages on this host are rewritten while the same path on
// git.example stays as it is.
constexpr std::string_view HUB = "https://hub.example";

// A row sets either file_name, with link if the address is rewritten, or error. Fields left out
// stay empty and mean that nothing of that kind is expected.
struct LinkCase {
    std::string_view name;
    std::string url;
    std::optional<std::string> given = std::nullopt;
    std::string file_name = {};  // expected; empty when an error is expected
    std::string link = {};       // expected rewritten link ("" : unchanged)
    std::string error = {};
};

class CustomLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(CustomLink, Makes) {
    const LinkCase& c = GetParam();
    try {
        const catalog::File f = file_from_url(c.url, "loras", c.given, std::string(HUB));
        // Reached only when nothing was thrown, so a row that expects a refusal fails here. An
        // unexpected refusal fails in the handler instead, where the message is compared with an
        // empty string.
        EXPECT_EQ(c.error, "");
        EXPECT_EQ(f.name, c.file_name);
        // Even an unchanged link loses its surrounding blanks, so the fallback compares with the
        // stripped input.
        EXPECT_EQ(f.url, c.link.empty() ? py_strip(c.url) : c.link);
        EXPECT_EQ(f.folder, "loras");
        EXPECT_EQ(f.size, 0);
        EXPECT_FALSE(f.gated);
    } catch (const ValueError& e) {
        EXPECT_EQ(e.what(), c.error);
    }
}

// Without a given name, the last path segment is used after the query and a trailing slash are
// dropped: files/m.ckpt/?dl=1 gives m.ckpt. A given name without an accepted extension gets
// .safetensors appended, so a.zip becomes a.zip.safetensors. Extensions match in either case, but
// the scheme must be lower case.
INSTANTIATE_TEST_SUITE_P(
    Downloads, CustomLink,
    ::testing::Values(
        LinkCase{.name = "hub_file_page", .url = "  https://hub.example/acme/loras/blob/main/style.safetensors ",
                 .file_name = "style.safetensors",
                 .link = "https://hub.example/acme/loras/resolve/main/style.safetensors"},
        LinkCase{.name = "download_link_unchanged", .url = "https://hub.example/acme/loras/resolve/v2/a.gguf",
                 .file_name = "a.gguf"},
        LinkCase{.name = "other_host_blob_unchanged", .url = "https://git.example/acme/loras/blob/main/a.pt",
                 .file_name = "a.pt"},
        LinkCase{.name = "query_and_trailing_slash", .url = "https://site.example/files/m.ckpt/?dl=1",
                 .file_name = "m.ckpt"},
        LinkCase{.name = "bare_number_needs_a_name", .url = "https://site.example/api/download/12345",
                 .error = "Не видно имени файла в ссылке: укажите его"},
        LinkCase{.name = "given_name_gets_extension", .url = "https://site.example/api/download/12345",
                 .given = "my style", .file_name = "my style.safetensors"},
        LinkCase{.name = "capital_extension_kept", .url = "https://site.example/x", .given = "A.SAFETENSORS",
                 .file_name = "A.SAFETENSORS"},
        LinkCase{.name = "other_extension_appended", .url = "https://site.example/x", .given = "a.zip",
                 .file_name = "a.zip.safetensors"},
        LinkCase{.name = "empty_given_counts_as_none", .url = "https://site.example/v.onnx", .given = "",
                 .file_name = "v.onnx"},
        LinkCase{.name = "bare_extension_refused", .url = "https://site.example/.safetensors",
                 .error = "Плохое имя файла"},
        LinkCase{.name = "folder_part_refused", .url = "https://site.example/x", .given = "a/b.safetensors",
                 .error = "Плохое имя файла"},
        LinkCase{.name = "drive_refused", .url = "https://site.example/x", .given = "C:b.safetensors",
                 .error = "Плохое имя файла"},
        LinkCase{.name = "leading_dot_refused", .url = "https://site.example/x", .given = ".hidden",
                 .error = "Плохое имя файла"},
        LinkCase{.name = "repository_form_refused", .url = "hf-repo://acme/model.safetensors",
                 .error = "Нужна ссылка http(s)"},
        LinkCase{.name = "ftp_refused", .url = "ftp://site.example/a.safetensors", .error = "Нужна ссылка http(s)"},
        LinkCase{.name = "capital_scheme_refused", .url = "HTTPS://site.example/a.safetensors",
                 .error = "Нужна ссылка http(s)"},
        LinkCase{.name = "plain_http_accepted", .url = "http://site.example/a.bin", .file_name = "a.bin"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::downloads
