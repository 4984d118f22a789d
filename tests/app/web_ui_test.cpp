// The built web UI served by the running server: the studio embed gate and
// its cookie, the English index, the page's security policy, the files of the web UI folder and nothing
// outside it, and the API paths no route serves.
#include "program_copy.hpp"
#include "running_server.hpp"

#include "app/studio_token.hpp"
#include "core/base64.hpp"
#include "core/file_digest.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using test::HttpAnswer;
using test::RunningServer;
using velmora::testing::write_file;

// One server process, started once for the suite from a copied program folder, serves a small web
// UI tree, and the tests compare its answers with the bytes written there. SetUp puts language and
// server mode back before each test, so a test may change them and leave them changed. The get()
// helper adds the embed cookie only when handed a token, which is how the gate is shown from both
// sides. The index holds the parts the English page replaces, and a second </head> that must
// survive.
constexpr std::string_view INDEX =
    "<!doctype html><html lang=\"ru\"><head><title>Velmora</title></head>"
    "<body><div>Загрузка интерфейса…</div><pre>&lt;/head&gt; </head></pre></body></html>";
// Lies in web/secret.txt, one level above the served dist folder. The traversal tests search
// answers for this text, so no served file may contain it.
constexpr std::string_view SECRET = "outside-the-web-ui";

// The program in a folder of its own (ProgramCopy), with a web
// UI folder beside it and a secret file and a link next to that folder.
class WebUi : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app = new test::ProgramCopy();
        const fs::path root = app->folder();
        const fs::path dist = root / "web" / "dist";
        write_file(dist / "index.html", INDEX);
        write_file(dist / "favicon.ico", "icon");
        write_file(dist / "assets" / "app.js", "console.log(1)");
        write_file(root / "web" / "secret.txt", SECRET);
        // The request path of this link has no dots to reject; only following the link shows that
        // its target is outside dist.
        fs::create_symlink(root / "web" / "secret.txt", dist / "link.txt");
        fs::create_directory_symlink(root / "web", dist / "assets" / "up");
        server = new RunningServer({}, app->program());
    }
    static void TearDownTestSuite() {
        // The server runs the program inside app's folder, so it goes before the folder does.
        delete server;
        delete app;
    }
    void SetUp() override {
        ASSERT_TRUE(server->listening) << server->process->output();
        settings(R"({"lang": "ru", "server_mode": false})");
    }

    // Returns void because ASSERT_EQ leaves the function with a bare return. That ends this helper
    // only, not the test that called it.
    static void settings(const std::string& patch) {
        ASSERT_EQ(server->call("PUT", "/api/settings", {}, patch).status, 200);
    }
    static HttpAnswer get(const std::string& path, const std::string& cookie = "") {
        // No token means no Cookie header at all, rather than a cookie with an empty value.
        if (cookie.empty()) return server->call("GET", path);
        return server->call("GET", path, {{"Cookie", std::string(EMBED_COOKIE) + "=" + cookie}});
    }
    static std::string token() { return test::read_file(server->data() / ".studio_token"); }

    static test::ProgramCopy* app;
    static RunningServer* server;
};

test::ProgramCopy* WebUi::app = nullptr;
RunningServer* WebUi::server = nullptr;

TEST_F(WebUi, TokenFileIsTheOwnersOnly) {
    const std::string t = token();
    ASSERT_EQ(t.size(), 32u);
    // The 64 characters of URL-safe Base64 need no escaping, so the tests can paste the token into
    // a query or a cookie as it is.
    EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((server->data() / ".studio_token").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries: 0100600 becomes 0600, read and
    // write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(WebUi, EmbedGateAndItsCookie) {
    const auto refused = get("/");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, _EMBED_ONLY_HTML);
    EXPECT_EQ(refused.header("Cache-Control"), "no-cache");
    EXPECT_EQ(get("/", "not-the-token").status, 403);
    EXPECT_EQ(get("/studio-shell?t=wrong").status, 403);

    const auto shell = get("/studio-shell?t=" + token());
    ASSERT_EQ(shell.status, 200) << shell.body;
    EXPECT_EQ(shell.header("Cache-Control"), "no-cache");
    // The cookie's value is the token itself, so passing token() to get() imitates a browser that
    // has already opened the shell.
    EXPECT_EQ(shell.header("Set-Cookie"), "velmora_embedded=" + token() + "; HttpOnly; Path=/; SameSite=lax");

    // No file matches /projects/42; a path like this must still get the index so that the page can
    // be reloaded there.
    for (const std::string path : {"/", "/projects/42"}) {
        const auto page = get(path, token());
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_EQ(page.body, INDEX) << path;
        EXPECT_EQ(page.header("Cache-Control"), "no-cache") << path;
    }

    // Applies to the running server without a restart; the next SetUp switches it off again.
    settings(R"({"server_mode": true})");
    EXPECT_EQ(get("/").status, 200) << "server mode lets every browser in";
}

TEST_F(WebUi, EnglishIndex) {
    // Surrounding spaces and upper case still count as English, while en-US further down does not.
    settings(R"({"lang": " EN "})");
    const auto page = get("/", token());
    ASSERT_EQ(page.status, 200);
    // Three things differ from INDEX: the lang attribute, the script put before the first </head>,
    // and the loading text. The </head> inside the pre element gets no script.
    EXPECT_EQ(
        page.body,
        "<!doctype html><html lang=\"en\"><head><title>Velmora</title><script>window.__VELMORA_LANG__=\"en\";"
        "try{localStorage.setItem(\"velmora.lang\",\"en\");}catch(e){}</script></head>"
        "<body><div>Loading interface…</div><pre>&lt;/head&gt; </head></pre></body></html>");
    EXPECT_EQ(get("/index.html").body, INDEX) << "the file by its name is served as it is";
    settings(R"({"lang": "en-US"})");
    EXPECT_EQ(get("/", token()).body, INDEX);
}

// Both forms of the page: everything from this server only, no frame but its
// own, and the English page's one inline script allowed by its hash alone.
TEST_F(WebUi, PagePolicy) {
    const std::string policy_after_scripts =
        "; style-src 'self'; img-src 'self' data: blob:; connect-src 'self'; object-src 'none'; "
        "base-uri 'none'; frame-ancestors 'self'";
    EXPECT_EQ(get("/", token()).header("Content-Security-Policy"),
              "default-src 'self'; script-src 'self'" + policy_after_scripts);

    settings(R"({"lang": "en"})");
    const auto page = get("/projects/42", token());
    ASSERT_EQ(page.status, 200);
    // Moves past the opening tag, because a policy hash covers only the text between the tags; one
    // character more or less gives another digest.
    const auto start = page.body.find("<script>") + std::string_view("<script>").size();
    const std::string script = page.body.substr(start, page.body.find("</script>") - start);
    // The policy takes the Base64 form of the raw digest bytes, not of their hex text.
    EXPECT_EQ(page.header("Content-Security-Policy"), "default-src 'self'; script-src 'self' 'sha256-" +
                                                          base64_encode(sha256_digest(script)) + "'" +
                                                          policy_after_scripts);
}

TEST_F(WebUi, FilesOfTheFolderReachEveryClient) {
    EXPECT_EQ(get("/favicon.ico").body, "icon") << "a file comes before the gate";
    const auto script = get("/assets/app.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.body, "console.log(1)");
    // A missing asset is a 404 and does not fall back to the index the way /projects/42 does.
    EXPECT_EQ(get("/assets/missing.js").status, 404);
}

// The name becomes the test's suffix, where GoogleTest accepts only letters, digits and
// underscores.
struct TraversalCase {
    std::string_view name;
    std::string path;
};

class Traversal : public WebUi, public ::testing::WithParamInterface<TraversalCase> {};

TEST_P(Traversal, NeverReachesAFileOutside) {
    // The valid token keeps the embed gate from answering 403 first and hiding what the path
    // itself leads to.
    const auto a = get(GetParam().path, token());
    EXPECT_EQ(a.body.find(SECRET), std::string::npos) << a.status;
    // The root entry of /etc/passwd begins like this; it covers the two cases with absolute paths.
    EXPECT_EQ(a.body.find("root:"), std::string::npos) << a.status;
    EXPECT_NE(a.status, 500);
}

// %2e is a dot and %2f a slash. For example, /assets/..%2f..%2fsecret.txt decodes to
// /assets/../../secret.txt, which from dist/assets climbs to web/secret.txt, where the secret
// lies.
INSTANTIATE_TEST_SUITE_P(
    App, Traversal,
    ::testing::Values(TraversalCase{"dot_dot", "/../secret.txt"},
                      TraversalCase{"encoded_dots", "/%2e%2e/secret.txt"},
                      TraversalCase{"encoded_slash", "/..%2fsecret.txt"},
                      TraversalCase{"upper_case_escapes", "/%2E%2E%2Fsecret.txt"},
                      TraversalCase{"file_link_out", "/link.txt"},
                      TraversalCase{"folder_link_out", "/assets/up/secret.txt"},
                      TraversalCase{"assets_encoded_slash", "/assets/..%2f..%2fsecret.txt"},
                      TraversalCase{"assets_encoded_dots", "/assets/%2e%2e/%2e%2e/secret.txt"},
                      TraversalCase{"double_slash_absolute", "//etc/passwd"},
                      TraversalCase{"encoded_absolute", "/%2fetc%2fpasswd"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(WebUi, ApiPathsNoRouteServes) {
    // /api/settings does take PUT, as settings() shows, yet a GET there is answered like an
    // unknown path, with 404 and not 405.
    for (const std::string path : {"/api", "/api/nowhere", "/api/settings"}) {
        const auto a = get(path);
        EXPECT_EQ(a.status, 404) << path;
        EXPECT_EQ(
            a.body,
            R"({"detail":"Сервер Velmora устарел: перезапустите его","code":"stale_server","params":{}})")
            << path;
    }
    EXPECT_EQ(server->call("POST", "/nowhere", {}, "{}").status, 405);
    // Shows that the 404 above is not the answer to the whole /api prefix, and that this route
    // needs no cookie.
    EXPECT_EQ(get("/api/status").status, 200);
}

}  // namespace
}  // namespace velmora::app
