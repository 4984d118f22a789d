// Declared parameters: one 422 answer listing every failing one, in the
// shapes a validating framework gives.
#include "net/validate.hpp"
#include "net/loop.hpp"
#include "net/router.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

namespace velmora::net {
namespace {

// Reads declared parameters through a Validator and checks that failures are gathered and thrown
// together by check(). with_body builds the request the tests share: a POST whose query mixes good
// values (n=3, flag=Yes, f=1e3) with bad ones (limit=abc, bad=maybe), so that a test varies just
// the body and its content type, where nullopt omits the header. detail_of turns the thrown detail
// into compact JSON, which makes the order of the entries part of each comparison. The last test
// takes such a failure through a Router to the finished answer.
Request with_body(std::string body, std::optional<std::string> content_type = "application/json") {
    Headers h;
    if (content_type) h.push_back({"Content-Type", *content_type});
    Request req("POST", "/api/x?limit=abc&n=3&flag=Yes&bad=maybe&f=1e3", std::move(h));
    req.set_body(std::move(body));
    return req;
}

std::string detail_of(const Validator& v) {
    try {
        v.check();
    } catch (const RequestValidationError& e) {
        return dumps_compact(e.detail());
    }
    return "";
}

struct BodyCase {
    std::string_view name;
    std::string body;
    std::optional<std::string> content_type;
    std::string detail;  // "" when it passes
};
class JsonBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(JsonBody, Validates) {
    const auto& c = GetParam();
    const Request req = with_body(c.body, c.content_type);
    Validator v(req);
    // The read must come before detail_of: a bad body is only noted in v here, and check() throws
    // it later.
    const JsonObject obj = v.json_object();
    EXPECT_EQ(detail_of(v), c.detail);
    if (c.detail.empty()) {
        // This compares text, so a passing case has to write its body in compact form already.
        EXPECT_EQ(dumps_compact(obj), c.body);
    }
}

// A body without a content type is still read as JSON, while text/plain leaves even valid JSON
// refused as no dictionary. In "{oops" the location is 1, the index just after the brace.
INSTANTIATE_TEST_SUITE_P(
    Validate, JsonBody,
    ::testing::Values(
        BodyCase{"object", R"({"a":1})", "application/json", ""},
        BodyCase{"object_without_content_type", R"({"a":1})", std::nullopt, ""},
        BodyCase{"vendor_json_type", R"({"a":1})", "application/merge-patch+json; charset=utf-8", ""},
        BodyCase{"missing", "", "application/json",
                 R"([{"loc":["body"],"msg":"Field required","type":"missing"}])"},
        BodyCase{"list", "[1]", "application/json",
                 R"([{"loc":["body"],"msg":"Input should be a valid dictionary","type":"dict_type"}])"},
        BodyCase{"not_json", "{oops", "application/json",
                 R"([{"loc":["body",1],"msg":"JSON decode error","type":"json_invalid"}])"},
        BodyCase{"text_content_type", R"({"a":1})", "text/plain",
                 R"([{"loc":["body"],"msg":"Input should be a valid dictionary","type":"dict_type"}])"}),
    [](const auto& i) { return std::string(i.param.name); });

// Bytes that are not UTF-8 are not listed for check(): json_object() itself throws, with 400 in
// place of 422.
TEST(Validate, InvalidUtf8BodyIs400) {
    const Request req = with_body("{\"a\":\"\xFF\"}");
    Validator v(req);
    try {
        v.json_object();
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status(), 400);
        EXPECT_STREQ(e.what(), "There was an error parsing the body");
    }
}

TEST(Validate, OptionalBodyMayBeAbsent) {
    const Request req = with_body("");
    Validator v(req);
    EXPECT_EQ(v.optional_json_object(), std::nullopt);
    EXPECT_NO_THROW(v.check());
}

TEST(Validate, EveryFailingParameterIsListed) {
    const Request req = with_body("[]");
    Validator v(req);
    EXPECT_EQ(v.query_int("n", 0), 3);
    EXPECT_EQ(v.query_bool("flag", false), true);
    EXPECT_EQ(v.query_float("f", 0), 1000.0);
    // The calls go on after a failure, and their order, not that of the query, gives the order of
    // the entries: id, limit, bad, body.
    v.require_query("id");
    v.query_int("limit", 50);
    v.query_bool("bad", false);
    v.json_object();
    EXPECT_EQ(
        detail_of(v),
        R"([{"loc":["query","id"],"msg":"Field required","type":"missing"},)"
        R"({"loc":["query","limit"],"msg":"Input should be a valid integer, unable to parse string as an integer","type":"int_parsing"},)"
        R"({"loc":["query","bad"],"msg":"Input should be a valid boolean, unable to interpret input","type":"bool_parsing"},)"
        R"({"loc":["body"],"msg":"Input should be a valid dictionary","type":"dict_type"}])");
}

TEST(Validate, RouterAnswers422) {
    Router router;
    router.post("/api/x", [](Request& req) -> asio::awaitable<Response> {
        Validator v(req);
        auto id = v.require_query("id");
        // require_query returns even when the parameter is missing, so check() has to run before
        // id is used.
        v.check();
        co_return Response::json(Json(JsonString(id)));
    });
    asio::io_context io;
    Request req = with_body("{}");
    const Response res = run_awaitable(io, router.handle(req));
    EXPECT_EQ(res.status(), 422);
    EXPECT_EQ(
        res.body(),
        R"({"detail":[{"loc":["query","id"],"msg":"Field required","type":"missing"}],"code":"request_invalid","params":{}})");
}

}  // namespace
}  // namespace velmora::net
