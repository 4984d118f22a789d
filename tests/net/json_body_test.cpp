// A JSON body's parse: a large one on the worker pool before the handler
// runs, a small one where the handler reads it, with the same answers.
#include "net/json_body.hpp"
#include "net/loop.hpp"
#include "net/route_doc.hpp"
#include "net/router.hpp"
#include "net/validate.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>
#include <tuple>

namespace velmora::net {
namespace {

struct ParseCase {
    std::string_view name;
    std::string body;
    std::string content_type;
    int status;
    std::string answer;
};

// gtest finds this overload by argument-dependent lookup and uses it to print the case in a
// failure message; without it the struct would be dumped as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

// Large bodies are the same text followed by blanks past the threshold, so
// every error position stays where it is.
std::string sized(const std::string& body, bool large) {
    // Appending the whole threshold, not just the difference, puts even the shortest body past it:
    // [1] becomes JSON_PARSE_ON_POOL_BYTES + 3 bytes.
    return large ? body + std::string(JSON_PARSE_ON_POOL_BYTES, ' ') : body;
}

// The bool of the tuple picks the large form of the body, so each case runs once per size against
// the same expected answer.
class JsonBodyParsing : public ::testing::TestWithParam<std::tuple<ParseCase, bool>> {};

TEST_P(JsonBodyParsing, AnswersAlikeAndParsesLargeBodiesOffTheLoop) {
    const auto& [c, large] = GetParam();
    Router router;
    router.post("/x",
                [](Request& req) -> asio::awaitable<Response> {
                    Validator v(req);
                    JsonObject body = v.json_object();
                    v.check();
                    // Echoing the parsed object makes a 200 answer show what was parsed, and the
                    // padding of a large body is gone from it.
                    co_return Response::json(body);
                },
                {.doc = {.json = schema::object({})}});
    Request req("POST", "/x", {{"Content-Type", c.content_type}});
    req.set_body(sized(c.body, large));
    // json_parsed_on starts as a default thread id, which stands for no thread, so a body that was
    // not parsed can be told from one parsed here.
    RequestReads reads;
    req.set_reads(&reads);
    asio::io_context io;  // run on this thread: this thread is the loop
    const Response res = run_awaitable(io, router.handle(req));
    EXPECT_EQ(res.status(), c.status);
    EXPECT_EQ(res.body(), c.answer);
    if (!json_content_type(c.content_type)) {
        EXPECT_EQ(reads.json_parsed_on, std::thread::id()) << "a body of another type is never parsed";
    } else if (large) {
        // A default id also differs from this thread's id, so without this check a body that was
        // not parsed at all would pass the next one.
        EXPECT_NE(reads.json_parsed_on, std::thread::id());
        EXPECT_NE(reads.json_parsed_on, std::this_thread::get_id()) << "a large body is parsed on a worker";
    } else {
        EXPECT_EQ(reads.json_parsed_on, std::this_thread::get_id()) << "a small body is parsed on the loop";
    }
}

// Five cases by two sizes give ten tests. In invalid_json the reported position 7 is the closing
// brace after the trailing comma, counted from 0, and the padding behind it leaves that number
// alone.
INSTANTIATE_TEST_SUITE_P(
    JsonBody, JsonBodyParsing,
    ::testing::Combine(
        ::testing::Values(
            ParseCase{"object", R"({"a":[1,"é"]})", "application/json", 200, R"({"a":[1,"é"]})"},
            ParseCase{
                "invalid_json", R"({"a":1,})", "application/json", 422,
                R"({"detail":[{"loc":["body",7],"msg":"JSON decode error","type":"json_invalid"}],"code":"request_invalid","params":{}})"},
            ParseCase{
                "invalid_utf8", "{\"a\":\"\xFF\"}", "application/json", 400,
                R"({"detail":"There was an error parsing the body","code":"body_not_utf8","params":{}})"},
            ParseCase{
                "array", "[1]", "application/json", 422,
                R"({"detail":[{"loc":["body"],"msg":"Input should be a valid dictionary","type":"dict_type"}],"code":"request_invalid","params":{}})"},
            ParseCase{
                "text_content_type", R"({"a":1})", "text/plain", 422,
                R"({"detail":[{"loc":["body"],"msg":"Input should be a valid dictionary","type":"dict_type"}],"code":"request_invalid","params":{}})"}),
        ::testing::Bool()),
    [](const auto& i) {
        return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "_large" : "_small");
    });

}  // namespace
}  // namespace velmora::net
