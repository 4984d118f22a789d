// Routing over a real loopback connection: which route serves a method and
// path, and the framework's own 404, 405 and 307 answers, with and without a
// catch-all fallback; the middleware wraps all of them.
#include "net/http_error.hpp"
#include "net/static_files.hpp"
#include "server_fixture.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velmora::net {
namespace {

using test::fetch;
using test::ServerFixture;

// Each route answers {"route": name, "params": {...}}.
Handler named(std::string name) {
    // The coroutine reads name from the closure, not from its own frame, so the stored handler has
    // to outlive each call that is still running.
    return [name](Request& req) -> asio::awaitable<Response> {
        JsonObject params;
        for (const auto& [k, v] : req.path_params()) params[k] = v;
        JsonObject body;
        body["route"] = name;
        body["params"] = params;
        co_return Response::json(body);
    };
}

// The order of registration is part of the test, because the first route that fits method and path
// wins. DELETE /api/projects/trash fits both the trash route and {pid}, and DELETE
// /api/projects/trash/work3d fits both trash/{pid} and {pid}/work3d; moving the {pid} routes up
// would change both answers.
void add_table(Router& r) {
    r.get("/docs", named("docs"));
    r.get("/api/status", named("status"));
    r.get("/api/list/", named("list"));
    r.put("/api/models/upload", named("upload"));
    r.get("/api/models/{folder}", named("folder"));
    r.delete_("/api/projects/trash", named("empty_trash"));
    r.delete_("/api/projects/trash/{pid}", named("purge"));
    r.put("/api/projects/{pid}", named("put_project"));
    r.delete_("/api/projects/{pid}", named("delete_project"));
    r.delete_("/api/projects/{pid}/work3d", named("delete_work3d"));
    r.delete_("/api/library", named("library"));
    // A :path parameter takes the rest of the path with its slashes and may be empty, unlike a
    // plain parameter, which takes exactly one segment that is not empty.
    r.get("/api/files/{rest:path}", named("files"));
    // Adds its header after next has returned, so a 404, 405 or 307 made by the router carries it
    // only if those answers are made inside the middleware.
    r.use([](Request& req, const Next& next) -> asio::awaitable<Response> {
        Response res = co_await next(req);
        co_return std::move(res).header("X-Wrapped", "1");
    });
}

// An empty expectation means "not checked", so a case lists only what it is about. The views point
// at string literals, which live as long as the program.
struct RouteCase {
    std::string_view name;
    std::string_view method;
    std::string_view target;
    int status;
    std::string_view route = "";     // the route that answered, when one did
    std::string_view param = "";     // "key=value" of its parameters
    std::string_view allow = "";     // Allow of a 405
    std::string_view location = "";  // Location of a 307
    std::string_view detail = "";    // detail of a framework answer
};

// Status and the middleware's header are checked for each case, the rest only where the case gives
// a value. Port and case are all it needs, so both fixtures share it.
void check_case(std::uint16_t port, const RouteCase& c) {
    const auto reply = fetch(port, std::string(c.method), std::string(c.target));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("X-Wrapped").value_or(""), "1") << "the middleware wraps every answer";
    if (!c.allow.empty()) {
        EXPECT_EQ(reply.header("Allow").value_or(""), c.allow);
    }
    if (!c.location.empty()) {
        EXPECT_EQ(reply.header("Location").value_or(""), c.location);
    }
    // An answer of the framework itself must be JSON with a detail, a code that is not empty and a
    // params object; the exact code is left open.
    if (!c.detail.empty()) {
        EXPECT_EQ(reply.header("Content-Type").value_or(""), "application/json");
        const auto body = parse(reply.body).as_object();
        EXPECT_EQ(body.at("detail"), Json(c.detail));
        EXPECT_FALSE(body.at("code").as_string().empty());
        EXPECT_TRUE(body.at("params").is_object());
    }
    if (!c.route.empty()) {
        const auto body = parse(reply.body).as_object();
        EXPECT_EQ(body.at("route").as_string(), c.route);
        if (!c.param.empty()) {
            // Splits at the first "=": "folder=upload" gives folder and upload. For "rest=" the
            // second substr starts at the very end of the text, which is allowed and gives the
            // empty value expected.
            const auto eq = c.param.find('=');
            EXPECT_EQ(body.at("params").as_object().at(c.param.substr(0, eq)).as_string(),
                      c.param.substr(eq + 1));
        }
    }
}

std::string case_name(const ::testing::TestParamInfo<RouteCase>& i) {
    return std::string(i.param.name);
}

// gtest calls the two static functions once around all cases of the suite, so the cases share one
// router and one server and must not change either.
class WithoutFallback : public ::testing::TestWithParam<RouteCase> {
protected:
    static void SetUpTestSuite() {
        router_ = new Router;
        add_table(*router_);
        server_ = new ServerFixture(*router_);
    }
    static void TearDownTestSuite() {
        // The server goes first, so the router it was built from exists for as long as it serves.
        delete server_;
        delete router_;
    }
    static inline Router* router_ = nullptr;
    static inline ServerFixture* server_ = nullptr;
};

TEST_P(WithoutFallback, Routes) {
    check_case(server_->port(), GetParam());
}

// Allow names only the first route whose path fits: PATCH /api/projects/abc gets PUT, though
// DELETE would fit too. Parameters are decoded once and after the path is split, so a%2Fb gives
// a/b and a%252Fb gives a%2Fb. A redirect is offered when the path with its last slash added or
// removed has a route, whatever the method, and keeps the query and the escapes as sent.
// /api/models/ is a plain 404, as {folder} refuses an empty segment and /api/models is no route
// either.
INSTANTIATE_TEST_SUITE_P(
    Table, WithoutFallback,
    ::testing::Values(
        RouteCase{"get_status", "GET", "/api/status", 200, "status"},
        RouteCase{"post_status_405", "POST", "/api/status", 405, "", "", "GET", "", "Method Not Allowed"},
        RouteCase{"head_is_not_get", "HEAD", "/api/status", 405, "", "", "GET"},
        RouteCase{"put_upload", "PUT", "/api/models/upload", 200, "upload"},
        RouteCase{"get_upload_is_a_folder", "GET", "/api/models/upload", 200, "folder", "folder=upload"},
        RouteCase{"post_upload_allow_put", "POST", "/api/models/upload", 405, "", "", "PUT"},
        RouteCase{"delete_trash_by_order", "DELETE", "/api/projects/trash", 200, "empty_trash"},
        RouteCase{"delete_trash_work3d_purges", "DELETE", "/api/projects/trash/work3d", 200, "purge",
                  "pid=work3d"},
        RouteCase{"put_trash_is_a_project", "PUT", "/api/projects/trash", 200, "put_project", "pid=trash"},
        RouteCase{"patch_project_allow_first", "PATCH", "/api/projects/abc", 405, "", "", "PUT"},
        RouteCase{"param_percent_decoded", "GET", "/api/models/caf%C3%A9", 200, "folder", "folder=café"},
        // An encoded "/" stays inside its segment, and no dot segment made
        // of one is resolved.
        RouteCase{"encoded_slash_stays_in_its_segment", "GET", "/api/models/a%2Fb", 200, "folder",
                  "folder=a/b"},
        RouteCase{"encoded_slashes_never_climb", "DELETE", "/api/projects/..%2F..%2Flibrary", 200,
                  "delete_project", "pid=../../library"},
        RouteCase{"lower_case_escape_too", "DELETE", "/api/projects/..%2f..%2flibrary", 200, "delete_project",
                  "pid=../../library"},
        RouteCase{"encoded_percent_stays_text", "GET", "/api/models/a%252Fb", 200, "folder", "folder=a%2Fb"},
        RouteCase{"encoded_dots_are_one_segment", "DELETE", "/api/projects/%2E%2E%2Flibrary/work3d", 200,
                  "delete_work3d", "pid=../library"},
        RouteCase{"empty_segment_no_match", "GET", "/api/models/", 404, "", "", "", "", "Not Found"},
        RouteCase{"rest_param_slashes", "GET", "/api/files/a/b/c.txt", 200, "files", "rest=a/b/c.txt"},
        RouteCase{"rest_param_empty", "GET", "/api/files/", 200, "files", "rest="},
        RouteCase{"add_slash_redirect", "GET", "/api/list", 307, "", "", "", "http://localhost/api/list/"},
        RouteCase{"remove_slash_redirect", "GET", "/api/status/?a=1", 307, "", "", "",
                  "http://localhost/api/status?a=1"},
        RouteCase{"redirect_ignores_method", "POST", "/api/status/", 307, "", "", "",
                  "http://localhost/api/status"},
        RouteCase{"redirect_keeps_the_escapes", "GET", "/api/lis%74", 307, "", "", "",
                  "http://localhost/api/lis%74/"},
        RouteCase{"unknown_404", "GET", "/projects/42", 404, "", "", "", "", "Not Found"},
        RouteCase{"unknown_post_404", "POST", "/nothing", 404, "", "", "", "", "Not Found"},
        RouteCase{"root_without_route", "GET", "/", 404, "", "", "", "", "Not Found"}),
    case_name);

// The same table with a static mount and a catch-all GET behind it, in a suite of its own because
// the catch-all changes what unknown paths answer.
class WithFallback : public ::testing::TestWithParam<RouteCase> {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                         ("velmora-routing-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*dir_);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the server starts.
        std::ofstream(*dir_ / "app.js") << "console.log(1)";
        router_ = new Router;
        add_table(*router_);
        // Mounted before the catch-all, so a missing asset is answered 404 by the mount; the other
        // way round, the fallback would take GETs under /assets.
        router_->mount("/assets", static_files(*dir_));
        router_->get("/{path:path}", named("fallback"));
        server_ = new ServerFixture(*router_);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete router_;
        // Removed only once the server that reads from it is gone.
        std::filesystem::remove_all(*dir_);
        delete dir_;
    }
    static inline Router* router_ = nullptr;
    static inline ServerFixture* server_ = nullptr;
    static inline std::filesystem::path* dir_ = nullptr;
};

TEST_P(WithFallback, Routes) {
    check_case(server_->port(), GetParam());
}

// The catch-all fits every path, so /api/status/ reaches it and is not redirected, and an unknown
// POST becomes a 405 with Allow: GET where it was a 404 before. POST /api/models/upload still
// names PUT, since that route stands earlier in the table. For "/" the path parameter is empty.
INSTANTIATE_TEST_SUITE_P(
    Table, WithFallback,
    ::testing::Values(
        RouteCase{"docs_before_fallback", "GET", "/docs", 200, "docs"},
        RouteCase{"get_status", "GET", "/api/status", 200, "status"},
        RouteCase{"unknown_get_fallback", "GET", "/projects/42", 200, "fallback", "path=projects/42"},
        RouteCase{"unknown_api_get_fallback", "GET", "/api/nothing", 200, "fallback", "path=api/nothing"},
        RouteCase{"root_fallback", "GET", "/", 200, "fallback", "path="},
        RouteCase{"slash_variant_reaches_fallback", "GET", "/api/status/", 200, "fallback",
                  "path=api/status/"},
        RouteCase{"unknown_post_405", "POST", "/projects/42", 405, "", "", "GET", "", "Method Not Allowed"},
        RouteCase{"post_upload_still_put", "POST", "/api/models/upload", 405, "", "", "PUT"},
        RouteCase{"asset_file", "GET", "/assets/app.js", 200},
        RouteCase{"asset_missing_no_fallback", "GET", "/assets/none.js", 404, "", "", "", "", "Not Found"},
        RouteCase{"asset_post_405", "POST", "/assets/app.js", 405, "", "", "GET, HEAD"}),
    case_name);

VELMORA_REFUSAL(CONFLICT, 409, "conflict at revision <revision>");

// Error answers are made in one place, inside the middleware.
class ErrorAnswers : public ::testing::Test {
protected:
    // A type derived from std::runtime_error: /engine throws this one and /boom the plain base,
    // which shows that the registered handler is picked for its own type and not for the base.
    struct EngineError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    void SetUp() override {
        router_.get("/object", [](Request&) -> asio::awaitable<Response> {
            throw HttpError(CONFLICT, {"3"});
            // Unreachable, but the co_return is what makes the lambda a coroutine; the same holds
            // for the next two handlers.
            co_return Response{};
        });
        router_.get("/engine", [](Request&) -> asio::awaitable<Response> {
            throw EngineError("engine said no");
            co_return Response{};
        });
        router_.get("/boom", [](Request&) -> asio::awaitable<Response> {
            throw std::runtime_error("kaput");
            co_return Response{};
        });
        // The answer is sent as this handler builds it: no code or params are added to the body.
        router_.on_exception<EngineError>([](const Request&, const EngineError& e) {
            JsonObject body;
            body["detail"] = e.what();
            return Response::json(body, 502);
        });
        // Counts each request before deciding. When x-refuse is present it returns without calling
        // next, so neither routing nor a handler runs.
        router_.use([this](Request& req, const Next& next) -> asio::awaitable<Response> {
            ++wrapped_;
            if (req.header("x-refuse")) {
                JsonObject body;
                body["detail"] = "Forbidden host";
                co_return Response::json(body, 403);
            }
            co_return co_await next(req);
        });
        // Comes last, when the routes, the exception handler and the middleware are all in place.
        server_.emplace(router_);
    }

    Router router_;
    int wrapped_ = 0;
    // Optional because it can be built only after SetUp has filled the router. Declared last, it
    // is destroyed first, before the counter and the router that its requests use.
    std::optional<ServerFixture> server_;
};

// The body is compared as text, so the order of its members counts too. The revision is a string
// in params, as data pieces are passed as strings.
TEST_F(ErrorAnswers, HttpErrorCarriesItsCodeAndData) {
    const auto r = fetch(server_->port(), "GET", "/object");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, R"({"detail":"conflict at revision 3","code":"conflict","params":{"revision":"3"}})");
}

TEST_F(ErrorAnswers, RegisteredTypeHasItsOwnAnswer) {
    const auto r = fetch(server_->port(), "GET", "/engine");
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, R"({"detail":"engine said no"})");
}

TEST_F(ErrorAnswers, UncaughtErrorIsPlain500AndLogged) {
    // Must exist before the request, or the entry would be logged with nothing to catch it.
    test::ServerLogCapture log;
    const auto r = fetch(server_->port(), "GET", "/boom");
    EXPECT_EQ(r.status, 500);
    // The client gets only the fixed text; the exception's type and message go to the log.
    EXPECT_EQ(r.body, "Internal Server Error");
    EXPECT_EQ(r.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
    EXPECT_TRUE(log.has(LogLevel::ERROR, "GET /boom: std::runtime_error: kaput"));
    // The server goes on serving.
    EXPECT_EQ(fetch(server_->port(), "GET", "/object").status, 409);
}

TEST_F(ErrorAnswers, MiddlewareRefusesBeforeRouting) {
    // The path has no route, so a 403 in place of a 404 shows that the middleware runs first.
    const auto r = fetch(server_->port(), "GET", "/nothing-here", {{"X-Refuse", "1"}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, R"({"detail":"Forbidden host"})");
    fetch(server_->port(), "GET", "/nothing-here");
    // wrapped_ is a plain int that the middleware changes while the server runs, so the server is
    // stopped before it is read. The expected 2 are the refused request and the one that ended in
    // a 404.
    server_->stop();
    EXPECT_EQ(wrapped_, 2);
}

// A local_only route runs its handler only for requests the router's local
// test accepts; without a test it refuses every request.
TEST(LocalOnly, RouterAppliesTheTest) {
    struct Case {
        std::string_view name;
        bool with_test;
        bool remote;
        int status;
    };
    // with_test sets a local test, remote sends the header which that test rejects. No case has
    // remote without a test, as no_test is refused already.
    for (const Case c : {Case{"no_test", false, false, 403}, Case{"local", true, false, 200},
                         Case{"remote", true, true, 403}}) {
        Router router;
        router.get("/api/here", named("here"), {.local_only = true});
        router.get("/api/anywhere", named("anywhere"));
        // Stands in for a real check of the client's address, since every request here comes over
        // loopback.
        if (c.with_test) router.set_local_test([](const Request& req) { return !req.header("x-remote"); });
        ServerFixture server(router);
        test::Fields headers;
        if (c.remote) headers.push_back({"X-Remote", "1"});
        const auto r = fetch(server.port(), "GET", "/api/here", headers);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.status == 403)
            EXPECT_EQ(r.body, R"({"detail":"Only on this PC","code":"only_this_pc","params":{}})") << c.name;
        // The open route answers 200 in all three cases, so the refusal depends on the route's own
        // option and not on the request alone.
        EXPECT_EQ(fetch(server.port(), "GET", "/api/anywhere", headers).status, 200) << c.name;
    }
}

}  // namespace
}  // namespace velmora::net
