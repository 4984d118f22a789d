/*
 * Renders the shell page and checks what is filled into its template: the base address, the
 * language flag and, for English, the visible titles. The fixture points the data directory at a
 * temporary folder, where a test may write a language setting before it renders. With no settings
 * file the page is expected in Russian.
 */
#include "studio_browser/shell_page.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora::studio_browser {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& s, std::string_view what) {
    std::size_t n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

class ShellPage : public ::testing::Test {
protected:
    void lang(const std::string& value) {
        std::ofstream(dir.path() / "settings.json") << "{\"lang\": \"" << value << "\"}";
    }
    TempDir dir;
    ScopedEnv env;
    void SetUp() override { env.set("VELMORA_DATA_DIR", dir.path().string()); }
};

TEST_F(ShellPage, RussianPageFillsOnlyThePlaceholders) {
    const std::string page = render_studio_browser_html("http://127.0.0.1:7777//");
    std::string expected(_BROWSER_HTML());
    // 12 and 9 are the lengths of the two placeholders. The whole page is compared, so a change
    // anywhere else in the template fails the test.
    expected.replace(expected.find("__BASE_URL__"), 12, "\"http://127.0.0.1:7777\"");
    expected.replace(expected.find("__SB_EN__"), 9, "false");
    EXPECT_EQ(page, expected);
}

TEST_F(ShellPage, EnglishPageReplacesFirstOccurrences) {
    // The spaces and capitals show that the setting is trimmed and compared without regard to
    // case.
    lang("  EN ");
    const std::string page = render_studio_browser_html("http://127.0.0.1:7790");
    EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(page.find("const _SB_EN = true;"), std::string::npos);
    for (const char* t : {"New Velmora tab (Ctrl+T)", "Drag window / double-click to maximize", "Reload active tab (Ctrl+R)",
                          "Minimize", "Restore size", "Close"})
        EXPECT_EQ(count(page, std::string("title=\"") + t + "\""), 1u) << t;
    EXPECT_EQ(count(page, "title=\"Закрыть\""), 0u);
    // The script's own Russian texts stay for the Russian page.
    EXPECT_NE(page.find("\"Восстановить размер\""), std::string::npos);
}

TEST_F(ShellPage, HostileBaseUrlStaysAString) {
    const std::string page = render_studio_browser_html("http://x/\";alert(1);//");
    // The trailing slashes are dropped and the quote is escaped, so the script text stays inside
    // the string literal.
    EXPECT_NE(page.find("const BASE_URL = \"http://x/\\\";alert(1);\";"), std::string::npos);
}

TEST_F(ShellPage, UnreadableSettingsGiveTheRussianPage) {
    lang("en");
    // The settings file is valid and asks for English; the port in the environment is what cannot
    // be read.
    env.set("VELMORA_PORT", "not-a-number");
    const std::string page = render_studio_browser_html("http://127.0.0.1:7777");
    EXPECT_NE(page.find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_NE(page.find("const _SB_EN = false;"), std::string::npos);
}

}  // namespace
}  // namespace velmora::studio_browser
