// The API description and its pages come from the route table and need
// nothing from the internet.
#include "app_router.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmora::app {
namespace {

using test::AppRouter;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(ApiDocs, DescribesEveryRouteOfTheTableButTheHiddenOnes) {
    AppRouter app;
    const auto a = app.call("GET", "/openapi.json");
    ASSERT_EQ(a.status, 200);
    const auto schema = parse(a.body).as_object();
    EXPECT_EQ(schema.at("info").as_object().at("title").as_string(), "Velmora Studio");
    EXPECT_EQ(schema.at("info").as_object().at("version").as_string(), "0.1.0-beta");

    std::set<std::string> described;
    for (const auto& [path, item] : schema.at("paths").as_object())
        for (const auto& [method, op] : item.as_object())
            described.insert(std::string(method) + " " + std::string(path));

    std::set<std::string> expected;
    for (const auto& r : app.router.routes()) {
        if (r.kind != net::Route::Kind::http) continue;
        const auto& path = r.pattern.text();
        if (path == "/launcher" || path == "/studio-shell" || path == "/openapi.json" ||
            path.starts_with("/docs") || path.starts_with("/redoc"))
            continue;
        expected.insert(lower(r.method) + " " + path);
    }
    EXPECT_EQ(expected.size(), 129u);  // the 130 HTTP routes of the table less two pages, plus GET /
    EXPECT_EQ(described, expected);
    for (const auto& e : expected) if (!described.count(e)) ADD_FAILURE() << "undescribed " << e;
    for (const auto& e : described) if (!expected.count(e)) ADD_FAILURE() << "extra " << e;
}

TEST(ApiDocs, OperationsCarryTheirPathParameters) {
    AppRouter app;
    const auto schema = parse(app.call("GET", "/openapi.json").body).as_object();
    const auto& op = schema.at("paths").at("/api/shared/backups/{doc}/{name}/restore").at("post").as_object();
    const auto& params = op.at("parameters").as_array();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].at("name").as_string(), "doc");
    EXPECT_EQ(params[1].at("name").as_string(), "name");
    EXPECT_EQ(params[1].at("in").as_string(), "path");
}

class DocsPage : public ::testing::TestWithParam<const char*> {};

TEST_P(DocsPage, IsSelfContainedHtml) {
    AppRouter app;
    const auto a = app.call("GET", GetParam());
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("<!doctype html>"), std::string::npos);
    EXPECT_NE(a.body.find("Velmora Studio"), std::string::npos);
    EXPECT_EQ(a.body.find("http"), std::string::npos) << "no outside resource";
    EXPECT_EQ(a.body.find("//"), std::string::npos) << "no protocol-relative resource";
}

INSTANTIATE_TEST_SUITE_P(App, DocsPage, ::testing::Values("/docs", "/redoc", "/docs/oauth2-redirect"));

TEST(ApiDocs, DocsPagesListTheDescription) {
    AppRouter app;
    EXPECT_NE(app.call("GET", "/docs").body.find("fetch('/openapi.json')"), std::string::npos);
    EXPECT_NE(app.call("GET", "/redoc").body.find("fetch('/openapi.json')"), std::string::npos);
}

}  // namespace
}  // namespace velmora::app
