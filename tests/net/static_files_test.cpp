// A static folder never serves anything outside itself, however the path is
// spelt: encoded "..", links out of the folder, absolute-looking names.
#include "net/static_files.hpp"
#include "server_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velmora::net {
namespace {

namespace fs = std::filesystem;

// Builds a small folder tree with links that point into and out of it, then checks which request
// paths a static mount serves and which get a 404. The Traversal cases send their paths through
// one shared tree, router and server; the other tests build a tree of their own, and the last one
// calls the path rule directly. The root's name depends only on the process id, so two Layouts
// alive at once in a process would share, and remove, the same folder.
struct Layout {
    fs::path root = fs::temp_directory_path() / ("velmora-static-" + std::to_string(::getpid()));
    fs::path assets = root / "assets";
    Layout() {
        fs::create_directories(assets / "sub");
        fs::create_directories(root / "outside");
        std::ofstream(assets / "a.txt") << "inside";
        std::ofstream(assets / "sub" / "b.css") << "b{}";
        std::ofstream(root / "outside" / "secret.txt") << "secret";
        // Its full path begins with the same characters as the assets folder, so a plain text
        // prefix check would take it for a file inside.
        std::ofstream(root / "assets-evil.txt") << "sibling";
        fs::create_symlink(root / "outside" / "secret.txt", assets / "link_out");
        fs::create_directory_symlink(root / "outside", assets / "dir_out");
        fs::create_symlink(assets / "a.txt", assets / "link_in");
    }
    ~Layout() { fs::remove_all(root); }
};

struct TraversalCase {
    std::string_view name;
    std::string_view target;
    int status;
    // Left empty, the body is not compared; only the status is.
    std::string_view body = "";
};

class Traversal : public ::testing::TestWithParam<TraversalCase> {
protected:
    static void SetUpTestSuite() {
        layout_ = new Layout;
        router_ = new Router;
        router_->mount("/assets", static_files(layout_->assets));
        // Comes last, as the server starts answering from the router at once.
        server_ = new test::ServerFixture(*router_);
    }
    static void TearDownTestSuite() {
        // The server goes first, because its thread still uses the router and the files.
        delete server_;
        delete router_;
        delete layout_;
    }
    static inline Layout* layout_ = nullptr;
    static inline Router* router_ = nullptr;
    static inline test::ServerFixture* server_ = nullptr;
};

TEST_P(Traversal, StaysInside) {
    // The client sends the target as written, without resolving dots or escapes, so the server has
    // to deal with every spelling itself.
    const auto r = test::fetch(server_->port(), "GET", std::string(GetParam().target));
    EXPECT_EQ(r.status, GetParam().status);
    if (!GetParam().body.empty()) {
        EXPECT_EQ(r.body, GetParam().body);
    }
    // Also checked for the refusals. As several targets contain this word, a 404 that repeated the
    // path would fail here too.
    EXPECT_EQ(r.body.find("secret"), std::string::npos);
}

// Once decoded, %2e is a dot, %2F a slash, %5C a backslash and %00 a zero byte, so
// "/assets/%2e%2e/outside/secret.txt" points at the sibling folder. Dots alone are no reason to
// refuse: "sub/../a.txt" ends up inside and is served.
INSTANTIATE_TEST_SUITE_P(
    Static, Traversal,
    ::testing::Values(TraversalCase{"plain_file", "/assets/a.txt", 200, "inside"},
                      TraversalCase{"nested_file", "/assets/sub/b.css", 200, "b{}"},
                      TraversalCase{"dot_segments_inside", "/assets/sub/../a.txt", 200, "inside"},
                      TraversalCase{"link_inside", "/assets/link_in", 200, "inside"},
                      TraversalCase{"raw_dotdot", "/assets/../outside/secret.txt", 404},
                      TraversalCase{"encoded_dotdot", "/assets/%2e%2e/outside/secret.txt", 404},
                      TraversalCase{"encoded_dotdot_upper", "/assets/sub/%2E%2E/%2E%2E/outside/secret.txt",
                                    404},
                      TraversalCase{"encoded_slashes", "/assets/..%2F..%2Foutside%2Fsecret.txt", 404},
                      TraversalCase{"backslashes", "/assets/..%5Coutside%5Csecret.txt", 404},
                      TraversalCase{"sibling_prefix", "/assets/../assets-evil.txt", 404},
                      TraversalCase{"absolute_looking", "/assets//etc/passwd", 404},
                      TraversalCase{"encoded_absolute", "/assets/%2Fetc%2Fpasswd", 404},
                      TraversalCase{"link_out_of_folder", "/assets/link_out", 404},
                      TraversalCase{"folder_link_out", "/assets/dir_out/secret.txt", 404},
                      TraversalCase{"nul_byte", "/assets/a.txt%00.png", 404},
                      TraversalCase{"folder_no_listing", "/assets/sub", 404},
                      TraversalCase{"folder_itself", "/assets/", 404}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(StaticFiles, HeadGivesTheLengthWithoutTheBody) {
    Layout layout;
    Router router;
    router.mount("/assets", static_files(layout.assets));
    test::ServerFixture server(router);
    test::Client c(server.port());
    const auto r = c.request("HEAD", "/assets/sub/b.css");
    EXPECT_EQ(r.status, 200);
    // The size of "b{}", the body a GET would have returned.
    EXPECT_EQ(r.header("Content-Length").value_or(""), "3");
    EXPECT_EQ(r.header("Content-Type").value_or(""), "text/css; charset=utf-8");
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(c.request("GET", "/assets/a.txt").body, "inside") << "the connection stays in step";
}

TEST(StaticFiles, ResolveInsideIsTheSameRule) {
    Layout layout;
    // The result is compared with the canonical path, since links in it, even in the temporary
    // folder's own path, are resolved.
    EXPECT_EQ(resolve_inside(layout.assets, "sub/b.css"), fs::canonical(layout.assets / "sub" / "b.css"));
    EXPECT_EQ(resolve_inside(layout.assets, "../outside/secret.txt"), std::nullopt);
    EXPECT_EQ(resolve_inside(layout.assets, "link_out"), std::nullopt);
    // An empty name means the folder itself, which is not a file to serve.
    EXPECT_EQ(resolve_inside(layout.assets, ""), std::nullopt);
    EXPECT_EQ(resolve_inside(layout.assets / "missing", "a.txt"), std::nullopt);
    // A missing folder is an error when the handler is made, while a lookup in one just finds
    // nothing.
    EXPECT_THROW(static_files(layout.assets / "missing"), std::invalid_argument);
}

}  // namespace
}  // namespace velmora::net
