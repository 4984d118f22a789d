// The launcher's JSON client against a scripted loopback server.
#include "launcher/http_json.hpp"

#include "scripted_server.hpp"

#include <gtest/gtest.h>

namespace velmora::launcher {
namespace {

using testing::Scripted;
using testing::ScriptedServer;

// The body alone decides the method when none is named: no body means GET, with neither a
// Content-Type header nor any content sent.
TEST(HttpJson, WithoutBodyIsGetWithoutContentType) {
    ScriptedServer server([](const auto&) { return Scripted{200, R"({"studio_url": "x"})"}; });
    const Json answer = _http_json(server.url("/api/launcher/state"));
    EXPECT_EQ(answer.at("studio_url"), Json("x"));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_FALSE(seen[0].header("Content-Type"));
    EXPECT_EQ(seen[0].body, "");
}

TEST(HttpJson, EmptyObjectBodyIsPostOfTwoCharacters) {
    ScriptedServer server([](const auto&) { return Scripted{200, R"({"ok": true})"}; });
    // The options are body, time limit and method. An empty method leaves the choice to the body,
    // and an empty object still counts as one, so this is a POST.
    _http_json(server.url("/p"), HttpJsonOptions{Json(JsonObject()), 2.0, ""});
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].body, "{}");
}

TEST(HttpJson, BodyIsPythonStyleJsonWithEscapesAndMethodWins) {
    ScriptedServer server([](const auto&) { return Scripted{200, "{}"}; });
    _http_json(server.url("/api/settings"), HttpJsonOptions{Json(JsonObject{{"lang", "ру"}, {"n", 1}}), 2.0, "PUT"});
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].body, R"({"lang": "\u0440\u0443", "n": 1})");
}

struct ErrorRow {
    const char* name;
    int status;
    const char* body;
    bool raises;
    long http_status;  // when it does not raise
};

class HttpJsonErrors : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(HttpJsonErrors, ObjectBodiesComeBackOthersRaise) {
    const ErrorRow row = GetParam();
    ScriptedServer server([&](const auto&) { return Scripted{row.status, row.body}; });
    // A plain try block is used because the status inside the error matters too: callers can still
    // learn it when the body is not an object.
    if (row.raises) {
        try {
            _http_json(server.url("/x"));
            FAIL() << "no error";
        } catch (const HttpJsonError& e) {
            EXPECT_EQ(e.status, row.status);
        }
        return;
    }
    const Json answer = _http_json(server.url("/x"));
    EXPECT_EQ(answer.at("http_status"), Json(row.http_status));
}

// An object body is returned even with an error status, and http_status is added only if it has
// none: the 409 reply keeps its own 7. Lists, plain text and an empty body raise, and so does a
// 200 whose body is not JSON.
INSTANTIATE_TEST_SUITE_P(
    Rows, HttpJsonErrors,
    ::testing::Values(ErrorRow{"detail_object", 400, R"({"detail": "Unknown GPU profile"})", false, 400},
                      ErrorRow{"own_http_status_kept", 409, R"({"http_status": 7})", false, 7},
                      ErrorRow{"plain_text", 500, "Internal Server Error", true, 0},
                      ErrorRow{"json_list", 403, "[1, 2]", true, 0},
                      ErrorRow{"empty_body", 404, "", true, 0},
                      ErrorRow{"success_not_json", 200, "<html>", true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpJson, DetailObjectKeepsItsMembers) {
    ScriptedServer server([](const auto&) { return Scripted{400, R"({"detail": "Unknown GPU profile"})"}; });
    const Json answer = _http_json(server.url("/x"));
    // Adding the status must not push out what the server sent.
    EXPECT_EQ(answer.at("detail"), Json("Unknown GPU profile"));
}

TEST(HttpJson, NothingListeningRaises) {
    int port = 0;
    {
        // Borrows a port number and frees it at the end of the block, so the request below finds
        // no listener.
        ScriptedServer gone([](const auto&) { return Scripted{}; });
        port = gone.port();
    }
    EXPECT_THROW(_http_json("http://127.0.0.1:" + std::to_string(port) + "/x"), HttpJsonError);
}

TEST(HttpJson, NeverAnsweringServerRaisesAtTheTimeOut) {
    ScriptedServer server([](const auto&) { return Scripted{200, "", "", true}; });
    // The server holds the request without answering, and a limit of 0.3 keeps the test short.
    // Running out of time raises the same type as a refused connection, so one catch covers both.
    EXPECT_THROW(_http_json(server.url("/x"), HttpJsonOptions{std::nullopt, 0.3, ""}), HttpJsonError);
}

}  // namespace
}  // namespace velmora::launcher
