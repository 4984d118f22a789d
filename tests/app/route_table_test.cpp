// The route table: every route in its fixed order, and the requests whose
// serving route is decided by that order or by the method alone.
#include "app_router.hpp"

#include "comfy/client/comfy_error.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

using test::AppRouter;

// The two descriptions' routes with the files of their pages, the 131 routes of the table in order (WS is
// the event socket), then the web UI's GET / while no web UI is built.
constexpr const char* EXPECTED_TABLE = R"(GET /openapi.json
GET /docs
GET /docs/oauth2-redirect
GET /redoc
GET /asyncapi.json
GET /asyncapi
GET /docs/swagger-ui-bundle.js
GET /docs/swagger-ui.css
GET /docs/oauth2-redirect.js
GET /redoc/redoc.standalone.js
GET /asyncapi/asyncapi-standalone.js
GET /asyncapi/asyncapi.css
GET /api/comfy/managed
GET /api/status
PUT /api/settings
GET /api/workflows
GET /api/workflow
POST /api/workflows/refresh
GET /api/catalog
POST /api/catalog/install
POST /api/catalog/styles
POST /api/downloads/cancel
POST /api/downloads/clear
POST /api/downloads/resume-part
POST /api/downloads/delete-part
GET /api/model-index
POST /api/models/check-duplicate
PUT /api/models/upload
PUT /api/loras/note
PUT /api/loras/preview
POST /api/model-index/refresh
PUT /api/model-index/family
POST /api/models/delete
POST /api/models/delete-batch
POST /api/models/move
PUT /api/model-index/favorite-part
POST /api/models/lookup
POST /api/models/custom
GET /api/loras/preview
GET /api/embeddings
PUT /api/embeddings
POST /api/embeddings/install
POST /api/control/preview
POST /api/control/install-preprocessor
POST /api/control/install
POST /api/control/install-nodes
GET /api/projects
POST /api/projects
GET /api/projects/trash
POST /api/projects/trash/{pid}/restore
DELETE /api/projects/trash/{pid}
DELETE /api/projects/trash
PUT /api/projects/{pid}
POST /api/projects/{pid}/duplicate
DELETE /api/projects/{pid}
PUT /api/projects/{pid}/thumb
PUT /api/projects/{pid}/work-thumb
GET /api/projects/{pid}/work-thumb
DELETE /api/projects/{pid}/work3d
GET /api/projects/{pid}/thumb
GET /api/models/{folder}
POST /api/generate
GET /api/jobs
POST /api/jobs/{job_id}/cancel
GET /api/fast
PUT /api/fast/settings
POST /api/fast/install
POST /api/fast/warmup
POST /api/fast/free
POST /api/fast/idea
GET /api/fast/idea/{idea_id}
POST /api/fast/idea/{idea_id}/keep
POST /api/fast/live
GET /api/models3d
GET /api/models3d/file
GET /api/models3d/thumb
GET /api/models3d/meta
PUT /api/models3d/skeleton
GET /api/library
GET /api/library/{item_id}
POST /api/library/download-zip
GET /api/library/{item_id}/image
GET /api/library/{item_id}/mask
GET /api/library/{item_id}/thumb
PATCH /api/library/{item_id}
DELETE /api/library/{item_id}
POST /api/library/upload
POST /api/library/upload-url
GET /api/shared/doc/{mode}
PUT /api/shared/doc/{mode}
POST /api/shared/missing
PUT /api/shared/tile/{key}
POST /api/shared/tiles
GET /api/shared/tile/{key}
GET /api/shared/backups/{doc}
POST /api/shared/backups/{doc}/now
POST /api/shared/backups/{doc}/{name}/restore
GET /api/shared/state
PUT /api/shared/state
GET /api/lora
PATCH /api/lora
POST /api/lora/images
DELETE /api/lora/images/{iid}
DELETE /api/lora
GET /api/lora/images/{iid}
GET /api/lora/models
GET /api/lora/local
POST /api/prompt/describe
POST /api/prompt/assist
POST /api/prompt/assist/stream
POST /api/lora/local/install
GET /api/lora/agents
POST /api/lora/agents/{aid}/{action}
POST /api/lora/caption
POST /api/lora/cancel
GET /api/lora/clean
POST /api/lora/clean/install
GET /api/lora/edit-models
POST /api/lora/clean
GET /api/lora/export
POST /mcp
GET /mcp
DELETE /mcp
GET /api/pair/status
POST /api/pair
GET /api/pair/info
POST /api/pair/reset
WS /api/ws
GET /launcher
GET /studio-shell
GET /api/launcher/state
POST /api/launcher/gpu-profile
POST /api/launcher/server-mode
POST /api/launcher/open-studio
POST /api/launcher/engine-restart
POST /api/launcher/errors/clear
POST /api/launcher/ui-error
GET /api/launcher/updates
POST /api/launcher/updates/check
POST /api/launcher/updates/download
POST /api/launcher/updates/cancel
POST /api/launcher/updates/channel
POST /api/launcher/updates/apply
GET /
)";

// The table's raw string begins right after its opening parenthesis and ends with a newline.
// `std::getline` yields no extra empty line for that last newline, so the result has exactly one
// entry per route.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Gives a route the same spelling as the expected table, for example "GET /api/status" or "WS
// /api/ws".
std::string describe(const net::Route& r) {
    switch (r.kind) {
        case net::Route::Kind::http:
            return r.method + " " + r.pattern.text();
        case net::Route::Kind::websocket:
            return "WS " + r.pattern.text();
        // Leaves the switch for the return below it. With no `default`, a compiler that warns
        // about unhandled enumerators can point here when a new kind is added.
        case net::Route::Kind::mount:
            break;
    }
    return "MOUNT " + r.pattern.text();
}

TEST(RouteTable, HoldsEveryRouteInItsOrder) {
    AppRouter app;
    std::vector<std::string> got;
    for (const auto& r : app.router.routes()) got.push_back(describe(r));
    const auto expected = lines(EXPECTED_TABLE);
    // Checks the expected text itself before the comparison: six description routes, six page
    // files, 131 table routes and the final GET /. Adding a route means changing both the text and
    // this sum.
    ASSERT_EQ(expected.size(), 6u + 6u + 131u + 1u);
    // Comparing vectors makes order count: two swapped routes fail even though the set of routes
    // is the same.
    EXPECT_EQ(got, expected);
}

struct RouteCase {
    std::string_view name;
    // Whether the web UI's fallback route is added before the request is made.
    bool web_ui;
    std::string_view method;
    std::string_view target;
    int status;                    // 0: served by a route (any answer of its own)
    std::string_view params = "";  // "k=v" of the serving route's parameters
    // Empty `allow` and `location` mean the header is not checked, while an empty `params` is
    // checked and means that no parameter was captured.
    std::string_view allow = "";
    std::string_view location = "";
};

// Writes parameters as "pid=trash", with a comma between several pairs.
std::string joined(const net::PathParams& params) {
    std::string out;
    // The parentheses around the conditional matter: without them the whole pair would belong to
    // the second branch, and since `out` starts empty nothing would ever be added.
    for (const auto& [k, v] : params) out += (out.empty() ? "" : ",") + k + "=" + v;
    return out;
}

class Routing : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Routing, FindsTheServingRoute) {
    const auto& c = GetParam();
    // Each case gets its own router, so a fallback added for one case cannot catch the requests of
    // another.
    AppRouter app;
    // Has to come before the call, because the fallback changes the answers to unknown paths: POST
    // /nowhere is 404 without it and 405 with it.
    if (c.web_ui) app.add_web_ui_fallback();
    const auto a = app.call(std::string(c.method), std::string(c.target));
    if (c.status == 0) {
        // A route may answer 404 itself ("No such project"); the router's
        // own 404 means no route matched.
        EXPECT_NE(a.body, R"({"detail":"Not Found","code":"no_route","params":{}})") << a.status;
        // 405 would mean that the path matched but no route took the method, and 307 that the
        // router only redirected; in neither case did a route serve the request.
        EXPECT_NE(a.status, 405) << a.body;
        EXPECT_NE(a.status, 307) << a.body;
    } else {
        EXPECT_EQ(a.status, c.status) << a.body;
    }
    // Shows which route won when several fit the path: a DELETE of /api/projects/trash/work3d must
    // give pid=work3d from trash/{pid}, where {pid}/work3d would give pid=trash.
    EXPECT_EQ(joined(a.params), c.params);
    if (!c.allow.empty()) {
        // A missing header is compared as an empty string, so the case fails with a readable
        // message instead of reading an empty optional.
        EXPECT_EQ(a.allow.value_or(""), c.allow);
    }
    if (!c.location.empty()) {
        EXPECT_EQ(a.location.value_or(""), c.location);
    }
}

// DELETE /api/projects/trash captures nothing because its literal route stands before {pid}, while
// PUT on the same path has no literal route and gives pid=trash. POST /api/models/upload fits the
// path of both PUT upload and GET {folder}, yet Allow names only PUT, the earlier one. With the
// fallback, which takes GET for any path, POST /api/projects/ is no longer redirected but refused
// with 405.
INSTANTIATE_TEST_SUITE_P(
    App, Routing,
    ::testing::Values(
        // Same method, decided by order.
        RouteCase{"delete_trash_empties_trash", false, "DELETE", "/api/projects/trash", 0, ""},
        RouteCase{"delete_trash_work3d_purges", false, "DELETE", "/api/projects/trash/work3d", 0,
                  "pid=work3d"},
        RouteCase{"delete_project", false, "DELETE", "/api/projects/0123456789", 0, "pid=0123456789"},
        // Different methods, decided by method alone.
        RouteCase{"put_trash_is_a_project", false, "PUT", "/api/projects/trash", 0, "pid=trash"},
        RouteCase{"get_models_upload_is_a_folder", false, "GET", "/api/models/upload", 0, "folder=upload"},
        RouteCase{"post_models_upload_405", false, "POST", "/api/models/upload", 405, "", "PUT"},
        RouteCase{"get_library_upload_is_an_item", false, "GET", "/api/library/upload", 404,
                  "item_id=upload"},
        RouteCase{"patch_library_zip_is_an_item", false, "PATCH", "/api/library/download-zip", 0,
                  "item_id=download-zip"},
        // The framework's answers without the web UI.
        RouteCase{"post_unknown_404", false, "POST", "/nowhere", 404},
        RouteCase{"get_unknown_api_404", false, "GET", "/api/nowhere", 404},
        RouteCase{"post_trailing_slash_307", false, "POST", "/api/projects/", 307, "", "",
                  "http://127.0.0.1:7777/api/projects"},
        RouteCase{"get_root_no_ui_503", false, "GET", "/", 503},
        // With the web UI its fallback matches every path.
        RouteCase{"ui_post_unknown_405", true, "POST", "/nowhere", 405, "", "GET"},
        RouteCase{"ui_post_trailing_slash_405", true, "POST", "/api/projects/", 405, "", "GET"},
        RouteCase{"ui_get_unknown_api_reaches_fallback", true, "GET", "/api/nowhere", 0, "path=api/nowhere"},
        RouteCase{"ui_docs_before_fallback", true, "GET", "/docs", 200, ""},
        RouteCase{"ui_status_before_fallback", true, "GET", "/api/status", 0, ""}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(RouteTable, EngineFailureIsAnswered502WithItsMessageOnly) {
    AppRouter app;
    // A route added for this test alone; the router belongs to this test, so the table checked
    // above is not affected.
    app.router.get("/engine-fails", [](net::Request&) -> asio::awaitable<net::Response> {
        // The second argument carries the engine's details, which must not reach the client.
        throw comfy::ComfyError("Prompt rejected", JsonObject{{"node", "bad"}});
        // Never reached, but its presence makes the lambda a coroutine. The exception is then
        // raised while the router awaits the handler, as in a real one, and not by the plain call.
        co_return net::Response();
    });
    const auto a = app.call("GET", "/engine-fails");
    EXPECT_EQ(a.status, 502);
    // The exact text is compared, so a leaked "node" field would fail here. The message appears
    // twice by design of the answer: once as `detail` and once among the parameters.
    EXPECT_EQ(
        a.body,
        R"({"detail":"Prompt rejected","code":"engine_error","params":{"engine_error_message":"Prompt rejected"}})");
}

}  // namespace
}  // namespace velmora::app
