// HttpClient against loopback servers: Range requests and the answers a
// server may give them, redirect limits, methods across redirects, and
// custom headers that must stay with their origin.
#include <gtest/gtest.h>

#include <charconv>

#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "support/loopback_server.hpp"

namespace velmora::net {
namespace {

using test::LoopbackServer;
using test::ReceivedRequest;
using test::tcp;

class ClientFixture : public ::testing::Test {
protected:
    template <class T>
    T run(asio::awaitable<T> a) {
        return run_awaitable(io, std::move(a));
    }
    // Turns a client error into a value so that a test can look at its kind. No value means the
    // request succeeded; exceptions of other types pass through.
    std::optional<HttpClientError> failure(HttpRequest req) {
        try {
            run(http.request(std::move(req)));
        } catch (const HttpClientError& e) {
            return e;
        }
        return std::nullopt;
    }

    // Declared before http, which takes its executor from it during construction.
    asio::io_context io;
    HttpClient http{io.get_executor()};
};

// Serves PAYLOAD, honouring "bytes=a-" and "bytes=a-b" unless told not to.
constexpr std::string_view PAYLOAD = "0123456789";

// The request and socket are references, which a coroutine does not copy, so both must stay alive
// until the answer is written.
asio::awaitable<bool> serve_range(const ReceivedRequest& req, tcp::socket& s, bool honour) {
    const auto range = req.header("Range");
    // Without a usable range the whole payload goes out with 200 and no Content-Range, as from a
    // server that does not support ranges.
    if (!honour || !range || !range->starts_with("bytes="))
        co_return co_await test::write_answer(s, 200, {}, std::string(PAYLOAD));
    // Drops the six characters of the prefix, so "bytes=2-5" leaves "2-5". The view points into
    // range, which lives as long as this coroutine.
    const std::string_view spec = std::string_view(*range).substr(6);
    const auto dash = spec.find('-');
    // The last byte defaults to 9, the end of the payload. For "4-" nothing follows the dash, so
    // the default stands and bytes 4 to 9 are sent.
    std::size_t first = 0, last = PAYLOAD.size() - 1;
    std::from_chars(spec.data(), spec.data() + dash, first);
    if (dash + 1 < spec.size()) std::from_chars(spec.data() + dash + 1, spec.data() + spec.size(), last);
    const std::string total = std::to_string(PAYLOAD.size());
    test::FieldList fields;
    if (first >= PAYLOAD.size()) {
        fields.emplace_back("Content-Range", "bytes */" + total);
        co_return co_await test::write_answer(s, 416, fields, "");
    }
    // An end beyond the payload is cut back to its last byte, so "4-99" would be served as 4 to 9.
    last = std::min(last, PAYLOAD.size() - 1);
    fields.emplace_back("Content-Range",
                        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + total);
    // Both ends are inclusive, hence the + 1: for "2-5" the length is 5 - 2 + 1 = 4, giving
    // "2345".
    co_return co_await test::write_answer(s, 206, fields,
                                          std::string(PAYLOAD.substr(first, last - first + 1)));
}

// The first two values after the name drive the request and the server; the rest are expectations.
// An empty content_range means that the field is absent.
struct RangeCase {
    std::string_view name;
    ByteRange range;
    bool honour;
    std::string_view sent, content_range;
    int status;
    std::string_view body;
};

class ClientRange : public ClientFixture, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ClientRange, AnswersAreReportedAsTheServerGaveThem) {
    const auto& c = GetParam();
    LoopbackServer server(
        io, [&](const ReceivedRequest& r, tcp::socket& s) { return serve_range(r, s, c.honour); });
    HttpRequest req;
    req.url = server.url("/model.safetensors");
    req.range = c.range;
    const HttpResponse res = run(http.request(req));
    EXPECT_EQ(server.requests().at(0).header("Range"), c.sent);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    // An absent field is turned into an empty string to match the table.
    EXPECT_EQ(res.headers.get("Content-Range").value_or(""), c.content_range);
}

// An empty second member asks for everything from the offset on, while {0, 0} asks for a single
// byte. A 200 in place of 206 and a 416 both come back as normal responses, so a caller resuming a
// download has to check the status before appending the body.
INSTANTIATE_TEST_SUITE_P(
    Range, ClientRange,
    ::testing::Values(
        RangeCase{"resume_from_offset", {4, {}}, true, "bytes=4-", "bytes 4-9/10", 206, "456789"},
        RangeCase{"probe_first_byte", {0, 0}, true, "bytes=0-0", "bytes 0-0/10", 206, "0"},
        RangeCase{"closed_segment", {2, 5}, true, "bytes=2-5", "bytes 2-5/10", 206, "2345"},
        RangeCase{"server_ignores_range", {4, {}}, false, "bytes=4-", "", 200, PAYLOAD},
        RangeCase{"past_the_end", {10, {}}, true, "bytes=10-", "bytes */10", 416, ""}),
    [](const auto& i) { return std::string(i.param.name); });

// "/hop/N" redirects to "/hop/N-1" (a relative Location); "/hop/0" answers.
asio::awaitable<bool> serve_hops(const ReceivedRequest& req, tcp::socket& s) {
    // Skips the five characters of "/hop/", so "/hop/3" gives 3. The path must end in a number,
    // since stoi throws otherwise.
    const int n = std::stoi(req.target.substr(5));
    if (n == 0) co_return co_await test::write_answer(s, 200, {}, "arrived");
    const test::FieldList fields{{"Location", "/hop/" + std::to_string(n - 1)}};
    co_return co_await test::write_answer(s, 302, fields, "moved");
}

// hops is the number of redirects the server would issue before it answers, and max_redirects is
// how many the client may follow.
struct HopCase {
    std::string_view name;
    int hops;
    bool follow;
    int max_redirects;
    std::optional<int> status;  // none: too many redirects
    std::string_view final_path;
};

class ClientRedirects : public ClientFixture, public ::testing::WithParamInterface<HopCase> {};

TEST_P(ClientRedirects, FollowUpToTheLimit) {
    const auto& c = GetParam();
    LoopbackServer server(io, serve_hops);
    HttpRequest req;
    req.url = server.url("/hop/" + std::to_string(c.hops));
    req.follow_redirects = c.follow;
    req.max_redirects = c.max_redirects;
    if (!c.status) {
        const auto error = failure(req);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), HttpClientError::Kind::too_many_redirects) << error->what();
        // The first request is not a redirect, hence the + 1. With 4 hops and a limit of 3 the
        // server sees /hop/4, /hop/3, /hop/2 and /hop/1; the redirect to /hop/0 is the fourth and
        // is not followed.
        EXPECT_EQ(server.requests().size(), std::size_t(c.max_redirects + 1));
        return;
    }
    const HttpResponse res = run(http.request(req));
    EXPECT_EQ(res.status, *c.status);
    // The response carries the address that finally answered, made absolute although each Location
    // here is only a path.
    EXPECT_EQ(res.url, server.url(std::string(c.final_path)));
    EXPECT_EQ(res.body, res.status == 200 ? "arrived" : "moved");
}

// The limit is inclusive: 3 hops pass with a limit of 3. A limit of 0 with following on makes the
// first redirect an error, whereas turning following off returns the 302 itself and leaves the
// limit of 10 unused.
INSTANTIATE_TEST_SUITE_P(Hops, ClientRedirects,
                         ::testing::Values(HopCase{"within_limit", 3, true, 3, 200, "/hop/0"},
                                           HopCase{"over_limit", 4, true, 3, std::nullopt, ""},
                                           HopCase{"zero_limit", 1, true, 0, std::nullopt, ""},
                                           HopCase{"off", 3, false, 10, 302, "/hop/3"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ClientFixture, RedirectsOffLeaveTheLocationToTheCaller) {
    LoopbackServer server(io, serve_hops);
    HttpRequest req;
    req.url = server.url("/hop/2");
    // follow_redirects is not set in this test, so it also fixes that following is off by default.
    const HttpResponse res = run(http.request(req));
    EXPECT_EQ(res.status, 302);
    EXPECT_EQ(res.headers.get("Location"), "/hop/1");
    EXPECT_EQ(server.requests().size(), 1u);
}

struct MethodHopCase {
    std::string_view name;
    int status;
    std::string_view method, body;  // as the target sees them
};

class ClientRedirectMethod : public ClientFixture, public ::testing::WithParamInterface<MethodHopCase> {};

TEST_P(ClientRedirectMethod, PostBecomesGetExceptOn307And308) {
    const auto& c = GetParam();
    LoopbackServer server(io, [&](const ReceivedRequest& r, tcp::socket& s) {
        // Only /start redirects; a handler that did so for each path would send the client round
        // in a loop.
        if (r.target == "/start") return test::write_answer(s, c.status, {{"Location", "/target"}}, "");
        return test::write_answer(s, 200, {}, "");
    });
    HttpRequest req;
    req.method = "POST";
    req.url = server.url("/start");
    req.body = BytesBody{"payload", "text/plain"};
    req.follow_redirects = true;
    EXPECT_EQ(run(http.request(req)).status, 200);
    // Stops here if the redirect was not followed, because the checks below read the second
    // request.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].method, c.method);
    EXPECT_EQ(server.requests()[1].body, c.body);
}

// For 301, 302 and 303 the follow-up is a GET and the payload is dropped. For 307 and 308 the
// method is kept, so the client must still have the body at hand to send it a second time.
INSTANTIATE_TEST_SUITE_P(Method, ClientRedirectMethod,
                         ::testing::Values(MethodHopCase{"moved_301", 301, "GET", ""},
                                           MethodHopCase{"found_302", 302, "GET", ""},
                                           MethodHopCase{"see_other_303", 303, "GET", ""},
                                           MethodHopCase{"temporary_307", 307, "POST", "payload"},
                                           MethodHopCase{"permanent_308", 308, "POST", "payload"}),
                         [](const auto& i) { return std::string(i.param.name); });

struct OriginCase {
    std::string_view name;
    std::string_view target_host;  // host name the redirect names
    bool same_server;              // redirect within the first server
    bool header_arrives;
};

class ClientRedirectOrigin : public ClientFixture, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(ClientRedirectOrigin, CustomHeadersStayWithTheirOrigin) {
    const auto& c = GetParam();
    // The second server listens on its own port, which alone makes it a different origin from the
    // first.
    LoopbackServer other(
        io, [](const ReceivedRequest&, tcp::socket& s) { return test::write_answer(s, 206, {}, "x"); });
    // Captured by reference and filled in later, since first's address is known only once that
    // server exists. It has to be set before the request runs, or the redirect would lead nowhere.
    std::string location;
    LoopbackServer first(io, [&](const ReceivedRequest& r, tcp::socket& s) {
        if (r.target == "/end") return test::write_answer(s, 206, {}, "x");
        return test::write_answer(s, 302, {{"Location", location}}, "");
    });
    location = c.same_server ? first.url("/end", c.target_host) : other.url("/end", c.target_host);
    HttpRequest req;
    req.url = first.url("/start");
    req.headers = {{"X-Velmora-Internal", "secret-token"}, {"Authorization", "Bearer abc"}};
    req.user_agent = "VelmoraStudio/1.0";
    req.range = ByteRange{0, 0};
    req.follow_redirects = true;
    EXPECT_EQ(run(http.request(req)).status, 206);

    EXPECT_EQ(first.requests().at(0).header("X-Velmora-Internal"), "secret-token");
    // The redirect's target is the last request received: the second one on first when the server
    // stays the same, otherwise the only one on other.
    const auto& target = (c.same_server ? first : other).requests().back();
    EXPECT_EQ(target.target, "/end");
    EXPECT_EQ(target.header("X-Velmora-Internal").has_value(), c.header_arrives);
    // Authorization follows the same rule as the custom field, although the caller set both by
    // hand.
    EXPECT_EQ(target.header("Authorization").has_value(), c.header_arrives);
    // What the request asks for, unlike what it carries, goes with it.
    EXPECT_EQ(target.header("User-Agent"), "VelmoraStudio/1.0");
    EXPECT_EQ(target.header("Range"), "bytes=0-0");
}

INSTANTIATE_TEST_SUITE_P(Origin, ClientRedirectOrigin,
                         ::testing::Values(OriginCase{"same_origin", "127.0.0.1", true, true},
                                           OriginCase{"other_port", "127.0.0.1", false, false},
                                           OriginCase{"other_host_name", "localhost", true, false}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::net
