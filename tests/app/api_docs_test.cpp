// The API description and its pages come from the route table and need
// nothing from the internet.
#include "app_router.hpp"

#include "app/docs_assets.hpp"
#include "app/openapi.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <set>
#include <string>

namespace velmora::app {
namespace {

using test::AppRouter;
using namespace net::schema;

// Route methods are lowered to match the description, where OpenAPI has them as keys in small
// letters. The cast matters: tolower() is undefined for a negative char.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Walks down nested objects, one key a step, and throws when a key is absent or its value is no
// object, the last one included. To reach a string or array, stop one level above and use .at(),
// as with {"info"} and then "description". The result refers into j, so j must outlive it.
const JsonObject& at(const Json& j, std::initializer_list<std::string_view> keys) {
    const Json* v = &j;
    for (auto k : keys) v = &v->as_object().at(k);
    return v->as_object();
}

TEST(ApiDocs, DescribesEveryRouteOfTheTableButTheHiddenOnes) {
    AppRouter app;
    const auto a = app.call("GET", "/openapi.json");
    ASSERT_EQ(a.status, 200);
    const auto schema = parse(a.body).as_object();
    EXPECT_EQ(schema.at("openapi").as_string(), "3.1.0");
    EXPECT_EQ(schema.at("info").as_object().at("title").as_string(), "Velmora Studio");
    EXPECT_EQ(schema.at("info").as_object().at("version").as_string(), "0.1.0-beta");

    // Both sets hold text such as "get /api/status", built once from the description and once from
    // the route table.
    std::set<std::string> described;
    for (const auto& [path, item] : schema.at("paths").as_object())
        for (const auto& [method, op] : item.as_object())
            described.insert(std::string(method) + " " + std::string(path));

    std::set<std::string> expected;
    for (const auto& r : app.router.routes()) {
        if (r.kind != net::Route::Kind::http) continue;
        const auto& path = r.pattern.text();
        // Pages and their assets are hidden from the description. The prefixes also take in longer
        // paths such as /docs/oauth2-redirect and /asyncapi.json.
        if (path == "/launcher" || path == "/studio-shell" || path == "/openapi.json" ||
            path.starts_with("/docs") || path.starts_with("/redoc") || path.starts_with("/asyncapi"))
            continue;
        expected.insert(lower(r.method) + " " + path);
    }
    // The fixed count notices a route that vanished from the table, which the comparison below
    // would miss because the description follows the same table. It must be changed along with the
    // number of described routes.
    EXPECT_EQ(expected.size(), 129u);  // the 130 HTTP routes of the table less two pages, plus GET /
    EXPECT_EQ(described, expected);
}

TEST(ApiDocs, OperationsCarryTheirPathParameters) {
    AppRouter app;
    const auto schema = parse(app.call("GET", "/openapi.json").body);
    const auto& op = at(schema, {"paths", "/api/shared/backups/{doc}/{name}/restore", "post"});
    const auto& params = op.at("parameters").as_array();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].at("name").as_string(), "doc");
    EXPECT_EQ(params[1].at("name").as_string(), "name");
    EXPECT_EQ(params[1].at("in").as_string(), "path");
}

// Operation ids are unique and every reference points into the components.
TEST(ApiDocs, OperationIdsAreUniqueAndReferencesResolve) {
    AppRouter app;
    const std::string text = app.call("GET", "/openapi.json").body;
    const auto schema = parse(text);
    std::set<std::string> ids;
    for (const auto& [path, item] : schema.at("paths").as_object())
        for (const auto& [method, op] : item.as_object())
            EXPECT_TRUE(ids.insert(std::string(op.at("operationId").as_string())).second) << path;
    // Searching the text finds references at any depth without walking the tree. It relies on
    // compact output: with a space after the colon no reference would be found and the loop would
    // check nothing.
    for (auto pos = text.find("\"$ref\":\""); pos != std::string::npos;
         pos = text.find("\"$ref\":\"", pos + 1)) {
        // 8 is the length of the searched text, quotes included, so start is the first character
        // of the reference and end its closing quote.
        const auto start = pos + 8, end = text.find('"', start);
        const std::string ref = text.substr(start, end - start);
        ASSERT_TRUE(ref.starts_with("#/components/schemas/")) << ref;
        const auto slash = ref.rfind('/');
        // 13 is the length of #/components/. For #/components/schemas/X the last slash is at 20,
        // so substr(13, 7) gives schemas, and what follows the slash is the name X.
        const auto& section = at(schema, {"components", std::string_view(ref).substr(13, slash - 13)});
        EXPECT_TRUE(section.contains(ref.substr(slash + 1))) << ref;
    }
}

// The answers the request guard and the router give before any handler,
// each described on the operation it reaches, with the text the server
// really answers and its code in the route's list of codes.
struct SharedCase {
    // path is what is requested and operation is where the answer must be described; they differ
    // when no route matches or the method is another. An empty origin sends no Origin header.
    std::string_view name, method, path, host, peer, origin;
    int status;
    std::string_view operation;  // "method path" as described
};
class SharedAnswer : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedAnswer, IsDescribedWhereItReachesWithTheTextAndCodeTheServerAnswers) {
    const SharedCase& c = GetParam();
    AppRouter app;
    net::Headers headers{{"Host", std::string(c.host)}};
    if (!c.origin.empty()) headers.push_back({"Origin", std::string(c.origin)});
    // The request is built by hand because the guard judges its Host, Origin and peer address,
    // which each case sets.
    net::Request req(std::string(c.method), std::string(c.path), headers, std::string(c.peer));
    const net::Response res = net::run_awaitable(app.io, app.router.handle(req));
    ASSERT_EQ(res.status(), c.status);
    const Json answer = parse(res.body());
    const auto detail = answer.at("detail").as_string();

    const auto schema = parse(app.call("GET", "/openapi.json").body);
    const std::string_view op_key = c.operation;
    // Splits "get /api/status" at index 3 into the method and the path, which are then used the
    // other way round, since the description has the path as the outer key.
    const auto space = op_key.find(' ');
    const std::string status = std::to_string(c.status);
    const auto& entry =
        at(schema, {"paths", op_key.substr(space + 1), op_key.substr(0, space), "responses", status});
    // A search, not an equality: one status entry may hold several texts.
    EXPECT_NE(std::string_view(entry.at("description").as_string()).find(detail), std::string_view::npos)
        << detail;
    const std::string ref(at(entry, {"content", "application/json", "schema"}).at("$ref").as_string());
    // 21 is the length of #/components/schemas/, which leaves the component's name. Its code
    // property lists the allowed codes as an enum.
    const auto& codes =
        at(schema, {"components", "schemas", std::string_view(ref).substr(21), "properties", "code"})
            .at("enum");
    const auto& list = codes.as_array();
    EXPECT_NE(std::find(list.begin(), list.end(), answer.at("code")), list.end()) << answer.at("code");
    // HTTP requires Allow on a 405, so the description has to name that header.
    if (c.status == 405) EXPECT_TRUE(at(entry, {"headers"}).contains("Allow"));
}

// The first three are refused by the guard: a foreign Host, a foreign Origin, and a peer outside
// this PC without a pairing cookie. The last two pass it and fail in the router: a/b/c has too
// many segments for {item_id}, so its 404 is described on that shorter route, and the refused
// PATCH is described on the get of the same path.
INSTANTIATE_TEST_SUITE_P(
    ApiDocs, SharedAnswer,
    ::testing::Values(SharedCase{"foreign_host", "GET", "/api/status", "evil.example", "127.0.0.1", "", 403,
                                 "get /api/status"},
                      SharedCase{"foreign_origin", "POST", "/api/jobs/x/cancel", "127.0.0.1:7777",
                                 "127.0.0.1", "http://evil.example", 403, "post /api/jobs/{job_id}/cancel"},
                      SharedCase{"unpaired_device", "GET", "/api/status", "127.0.0.1:7777", "192.168.1.20",
                                 "", 401, "get /api/status"},
                      SharedCase{"no_route", "GET", "/api/library/a/b/c", "127.0.0.1:7777", "127.0.0.1", "",
                                 404, "get /api/library/{item_id}"},
                      SharedCase{"other_method", "PATCH", "/api/library/x/image", "127.0.0.1:7777",
                                 "127.0.0.1", "", 405, "get /api/library/{item_id}/image"}),
    [](const auto& i) { return std::string(i.param.name); });

// Every operation describes the shared answers that can reach it, and no
// other; a status the route answers itself names both texts in one entry.
TEST(ApiDocs, OperationsDescribeTheSharedAnswersThatReachThem) {
    AppRouter app;
    const auto schema = parse(app.call("GET", "/openapi.json").body);
    const auto& status = at(schema, {"paths", "/api/status", "get", "responses"});
    // /api/status has no placeholder and takes no body, so it lists the guard's 401 and 403 but
    // neither the router's 404 and 405 nor the 413 for a large body.
    for (const char* some : {"401", "403"}) EXPECT_TRUE(status.contains(some)) << some;
    for (const char* none : {"400", "404", "405", "413"}) EXPECT_FALSE(status.contains(none)) << none;

    const auto& pair = at(schema, {"paths", "/api/pair", "post", "responses"});
    // A device has to reach this route before it has a token, so a 401 must not be described.
    EXPECT_FALSE(pair.contains("401")) << "pairing itself is open";
    for (const char* some : {"400", "413"}) EXPECT_TRUE(pair.contains(some)) << some;

    const auto& item = at(schema, {"paths", "/api/library/{item_id}", "get", "responses"});
    EXPECT_TRUE(at(item, {"405", "headers"}).contains("Allow"));
    // Its own 404 lists the router's text beside its own.
    EXPECT_NE(
        std::string_view(at(item, {"404"}).at("description").as_string()).find("Not Found: no route matches"),
        std::string_view::npos);
}

TEST(ApiDocs, TheInfoNamesTheDocumentationPagesAndTheEventChannel) {
    AppRouter app;
    const auto schema = parse(app.call("GET", "/openapi.json").body);
    const std::string_view text = at(schema, {"info"}).at("description").as_string();
    for (const char* page : {"/docs", "/redoc", "/asyncapi"})
        EXPECT_NE(text.find(page), std::string_view::npos) << page;
}

// What routes declare, as the description renders it.
class Declared : public ::testing::Test {
protected:
    // The handlers are never run; only what the routes declare is read. The description is made
    // last, so that all five routes are in the table by then.
    Declared() {
        const auto ok = [](net::Request&) -> asio::awaitable<net::Response> {
            co_return net::Response::text("");
        };
        r.get("/items/{item_id}", ok,
              {.name = "list",
               .summary = "Lists items",
               .doc = {.query = {{"limit", with_default(integer(), 50), false, "at most this many"},
                                 {"q", str(), true}},
                       .path = {{"item_id", integer(), true}},
                       .answer = object({{"items", array(str()), true}})}});
        r.put("/items", ok,
              {.name = "put", .doc = {.json = object({{"name", str(), true}}), .body_required = false}});
        r.post("/upload", ok,
               {.name = "upload",
                .doc = {.form = {{"meta", object({{"a", integer()}}), true},
                                 {"file", binary(), true},
                                 {"mask:{node}", binary(), false, "a mask"}}}});
        r.get("/thumb", ok, {.name = "thumb", .doc = {.answer_type = "image/webp"}});
        r.get("/plain", ok);
        schema = openapi_schema(r, {"T", "1"});
    }
    net::Router r;
    Json schema;
};

TEST_F(Declared, QueryAndPathParametersWithTypesRequiredAndDefaults) {
    const auto& op = at(schema, {"paths", "/items/{item_id}", "get"});
    EXPECT_EQ(op.at("summary"), "Lists items");
    // The id is the route's name, the path with each slash and brace turned into an underscore,
    // and the method: list + _items__item_id_ + _get.
    EXPECT_EQ(op.at("operationId"), "list_items__item_id__get");
    const auto& params = op.at("parameters").as_array();
    ASSERT_EQ(params.size(), 3u);
    // Path parameters come first although the route declares its query first. An optional
    // parameter such as limit has no required key at all, rather than required false.
    EXPECT_EQ(params[0],
              parse(R"({"name":"item_id","in":"path","required":true,"schema":{"type":"integer"}})"));
    EXPECT_EQ(params[1], parse(R"({"name":"limit","in":"query","description":"at most this many",
                                   "schema":{"type":"integer","default":50}})"));
    EXPECT_EQ(params[2], parse(R"({"name":"q","in":"query","required":true,"schema":{"type":"string"}})"));
    EXPECT_EQ(at(op.at("responses"), {"200", "content", "application/json"}).at("schema"),
              parse(R"({"type":"object","properties":{"items":{"type":"array","items":{"type":"string"}}},
                        "required":["items"]})"));
    EXPECT_EQ(at(op.at("responses"), {"422", "content", "application/json", "schema"}).at("$ref"),
              "#/components/schemas/list_items__item_id__get_refusal");
    // The route's one list of the codes it may answer: its field errors, and
    // the router's answers to a path that names no route or another method.
    const auto& codes =
        at(schema, {"components", "schemas", "list_items__item_id__get_refusal", "properties", "code"})
            .at("enum");
    EXPECT_EQ(codes, parse(R"(["request_invalid","forbidden_host","forbidden_origin","no_route",)"
                           R"("method_not_allowed"])"));
}

TEST_F(Declared, JsonBodyWithItsSchemaAndWhetherItIsRequired) {
    const auto& body = at(schema, {"paths", "/items", "put", "requestBody"});
    // body_required false drops the key for the body, while the schema still requires name: the
    // body may be left out, but one that is sent must hold a name.
    EXPECT_FALSE(body.contains("required"));
    EXPECT_EQ(at(body.at("content"), {"application/json"}).at("schema"),
              parse(R"({"type":"object","properties":{"name":{"type":"string"}},"required":["name"]})"));
}

TEST_F(Declared, FormPartsTextJsonFilesAndNamePatterns) {
    const auto& body = at(schema, {"paths", "/upload", "post", "requestBody"});
    EXPECT_EQ(body.at("required"), true);
    const auto& media = at(body.at("content"), {"multipart/form-data"});
    const auto& s = media.at("schema").as_object();
    EXPECT_EQ(s.at("required"), parse(R"(["meta","file"])"));
    EXPECT_EQ(at(s.at("properties"), {"file"}), binary().as_object());
    // A part name with a placeholder stands for many names, so it becomes a pattern instead of a
    // property.
    EXPECT_EQ(at(s.at("patternProperties"), {"^mask:.+$"}).at("description"), "a mask");
    // The object part travels as JSON text inside the form, which the encoding has to say; the
    // binary parts get no entry.
    EXPECT_EQ(media.at("encoding"), parse(R"({"meta":{"contentType":"application/json"}})"));
}

TEST_F(Declared, AnswersOfOtherMediaTypesAndNoValidationAnswerWithoutParameters) {
    const auto& thumb = at(schema, {"paths", "/thumb", "get", "responses"});
    EXPECT_EQ(at(thumb, {"200", "content", "image/webp"}).at("schema"), binary());
    // No parameters and no body means nothing to validate, so no 422 is described.
    EXPECT_FALSE(thumb.contains("422"));
    const auto& plain = at(schema, {"paths", "/plain", "get"});
    // A route that declares nothing still gets a summary, from its method and path, and an empty
    // answer schema, which in JSON Schema accepts any value.
    EXPECT_EQ(plain.at("summary"), "GET /plain");
    EXPECT_FALSE(plain.contains("requestBody"));
    EXPECT_EQ(at(plain.at("responses"), {"200", "content", "application/json"}).at("schema"), JsonObject{});
}

TEST(ApiDocs, TheGenerateFormPayloadAndPictureParts) {
    AppRouter app;
    const auto schema = parse(app.call("GET", "/openapi.json").body);
    const auto& op = at(schema, {"paths", "/api/generate", "post"});
    EXPECT_EQ(op.at("requestBody").at("required"), true);
    const auto& media = at(op.at("requestBody"), {"content", "multipart/form-data"});
    const auto& s = media.at("schema").as_object();
    const auto& payload = at(s.at("properties"), {"payload"});
    EXPECT_EQ(payload.at("type"), "object");
    for (const char* field : {"workflow_id", "values", "count", "controls", "loras", "edit_mode"})
        EXPECT_TRUE(payload.at("properties").as_object().contains(field)) << field;
    EXPECT_EQ(at(payload.at("properties"), {"count"}).at("default"), 1);
    EXPECT_EQ(at(media.at("encoding"), {"payload"}).at("contentType"), "application/json");
    EXPECT_EQ(at(s.at("properties"), {"image:canvas"}).at("format"), "binary");
    for (const char* pattern : {"^image:.+$", "^mask:.+$", "^control:.+$"})
        EXPECT_TRUE(s.at("patternProperties").as_object().contains(pattern)) << pattern;
    EXPECT_TRUE(at(op.at("responses"), {"200", "content", "application/json", "schema", "properties"})
                    .contains("results"));
    const auto& workflow = at(schema, {"paths", "/api/workflow", "get"});
    EXPECT_EQ(workflow.at("parameters"), parse(R"([{"name":"id","in":"query","required":true,
        "description":"a workflow id from GET /api/workflows","schema":{"type":"string"}}])"));
    // The answer always holds its form and the lists beside it.
    const Json& required =
        at(workflow.at("responses"), {"200", "content", "application/json", "schema"}).at("required");
    // The order of required carries no meaning, so each member is searched for.
    for (const char* member : {"id", "name", "schema", "missing_types", "warnings"})
        EXPECT_NE(std::find(required.as_array().begin(), required.as_array().end(), Json(member)),
                  required.as_array().end())
            << member;
}

struct NameCase {
    std::string_view name, declared, part;
    bool matches;
};
class FormNames : public ::testing::TestWithParam<NameCase> {};
TEST_P(FormNames, MatchLiterallyOrByPlaceholder) {
    EXPECT_EQ(form_name_matches(GetParam().declared, GetParam().part), GetParam().matches);
}
// The placeholder needs at least one character, so mask: alone fails while mask:12 passes. The
// text after it must match as well: a{x}.png takes a1.png, with x standing for 1, and refuses
// a1.jpg. Without a placeholder the whole name must be equal, so payloads is not payload.
INSTANTIATE_TEST_SUITE_P(ApiDocs, FormNames,
                         ::testing::Values(NameCase{"literal", "payload", "payload", true},
                                           NameCase{"other_literal", "payload", "payloads", false},
                                           NameCase{"placeholder", "mask:{node}", "mask:12", true},
                                           NameCase{"empty_placeholder", "mask:{node}", "mask:", false},
                                           NameCase{"other_prefix", "mask:{node}", "image:12", false},
                                           NameCase{"tail", "a{x}.png", "a1.png", true},
                                           NameCase{"missing_tail", "a{x}.png", "a1.jpg", false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ApiDocs, NamePatternsEscapeTheLiteralText) {
    // An empty pattern means the name is literal and needs no pattern.
    EXPECT_EQ(form_name_pattern("payload"), "");
    EXPECT_EQ(form_name_pattern("mask:{node}"), "^mask:.+$");
    // The dot and the plus come out with a backslash, so they match only themselves; {x} becomes
    // .+ and the anchors ^ and $ hold the match to the whole name.
    EXPECT_EQ(form_name_pattern("a.{x}+"), "^a\\..+\\+$");
}

struct PageCase {
    std::string_view path;
    std::vector<std::string_view> loads;  // what the page's markup must name
};
class DocsPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(DocsPage, IsServedFromTheServerWithItsAssets) {
    AppRouter app;
    const auto a = app.call("GET", std::string(GetParam().path));
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("<!doctype html>"), std::string::npos);
    EXPECT_NE(a.body.find("Velmora Studio"), std::string::npos);
    // Any http in the markup fails, even in a comment or a namespace, and the next check bars //
    // comments in inline scripts too.
    EXPECT_EQ(a.body.find("http"), std::string::npos) << "no outside resource";
    EXPECT_EQ(a.body.find("//"), std::string::npos) << "no protocol-relative resource";
    EXPECT_EQ(a.header("Cache-Control"), "no-cache");
    EXPECT_EQ(a.header("Content-Security-Policy"), "default-src 'self' 'unsafe-inline' data: blob:");
    for (const auto& loads : GetParam().loads) {
        EXPECT_NE(a.body.find(loads), std::string::npos) << loads;
        // Entries such as url: '/openapi.json' are pieces of markup, not asset paths, so they are
        // searched for but not fetched.
        if (!loads.starts_with("/docs/") && !loads.starts_with("/redoc/")) continue;
        const auto asset = app.call("GET", std::string(loads));
        EXPECT_EQ(asset.status, 200) << loads;
        EXPECT_GT(asset.body.size(), 1000u) << loads;
        // The page has to be revalidated before reuse, but an asset may be kept for a year (365 x
        // 86400 s = 31536000) without asking.
        EXPECT_EQ(asset.header("Cache-Control"), "public, max-age=31536000, immutable");
    }
}

// Names are picked by position, since a path is no valid test name. A case added at the end would
// also be called oauth2_redirect, and GoogleTest refuses duplicate names, so extend the choice
// along with the list.
INSTANTIATE_TEST_SUITE_P(
    App, DocsPage,
    ::testing::Values(
        PageCase{"/docs", {"url: '/openapi.json'", "/docs/swagger-ui.css", "/docs/swagger-ui-bundle.js"}},
        PageCase{"/redoc", {"spec-url=\"/openapi.json\"", "/redoc/redoc.standalone.js"}},
        PageCase{"/docs/oauth2-redirect", {"/docs/oauth2-redirect.js"}}),
    [](const auto& i) { return i.index == 0   ? "docs"
                               : i.index == 1 ? "redoc"
                                              : "oauth2_redirect"; });

// The AsyncAPI component checks the description with a schema validator
// that compiles its checks into functions, so its page alone may evaluate
// scripts; everything still comes from this server.
TEST(ApiDocs, TheEventChannelPageIsServedFromTheServerWithItsAssets) {
    AppRouter app;
    const auto a = app.call("GET", "/asyncapi");
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("Velmora Studio"), std::string::npos);
    EXPECT_EQ(a.body.find("http"), std::string::npos) << "no outside resource";
    EXPECT_EQ(a.body.find("//"), std::string::npos) << "no protocol-relative resource";
    EXPECT_EQ(a.header("Cache-Control"), "no-cache");
    // A script-src directive replaces default-src for scripts instead of adding to it, so it has
    // to repeat 'self' and 'unsafe-inline' beside 'unsafe-eval'.
    EXPECT_EQ(
        a.header("Content-Security-Policy"),
        "default-src 'self' 'unsafe-inline' data: blob:; script-src 'self' 'unsafe-inline' 'unsafe-eval'");
    EXPECT_NE(a.body.find("url: '/asyncapi.json'"), std::string::npos);
    for (const char* loads : {"/asyncapi/asyncapi.css", "/asyncapi/asyncapi-standalone.js"}) {
        EXPECT_NE(a.body.find(loads), std::string::npos) << loads;
        const auto asset = app.call("GET", loads);
        EXPECT_EQ(asset.status, 200) << loads;
        EXPECT_GT(asset.body.size(), 1000u) << loads;
        EXPECT_EQ(asset.header("Cache-Control"), "public, max-age=31536000, immutable");
    }
}

TEST(ApiDocs, TheDescriptionPagesLinkToOneAnother) {
    AppRouter app;
    for (const char* page : {"/docs", "/redoc", "/asyncapi"}) {
        const std::string body = app.call("GET", page).body;
        // Each page is also checked for a link to itself, so all three carry the same three links.
        for (const char* other : {"/docs", "/redoc", "/asyncapi"})
            EXPECT_NE(body.find("<a href=\"" + std::string(other) + "\">"), std::string::npos)
                << page << " -> " << other;
    }
}

TEST(ApiDocs, TheEventDescriptionIsServedAsJson) {
    AppRouter app;
    const auto a = app.call("GET", "/asyncapi.json");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_EQ(parse(a.body).at("asyncapi"), "3.0.0");
}

TEST(ApiDocs, AssetsAreThePinnedPackagesFiles) {
    EXPECT_EQ(swagger_ui_version().substr(0, 2), "5.");
    for (const DocsAsset& a : docs_assets()) {
        SCOPED_TRACE(std::string(a.path));
        EXPECT_GT(a.bytes.size(), 1000u);
        EXPECT_EQ(a.bytes.find('\0'), std::string_view::npos) << "text files, embedded whole";
    }
    // The table's order matters here: entries 0, 3 and 4 must be the three viewer scripts, so an
    // asset put in before them shifts the numbers.
    EXPECT_NE(docs_assets()[0].bytes.find("SwaggerUIBundle"), std::string_view::npos);
    EXPECT_NE(docs_assets()[3].bytes.find("Redoc"), std::string_view::npos);
    EXPECT_NE(docs_assets()[4].bytes.find("AsyncApiStandalone"), std::string_view::npos);
}

}  // namespace
}  // namespace velmora::app
