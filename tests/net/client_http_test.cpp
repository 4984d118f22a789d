// HttpClient against a loopback server: answers in memory, request bodies,
// HEAD, multipart uploads, refused protocols and refused headers.
#include <gtest/gtest.h>

#include <fstream>

#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "support/loopback_server.hpp"

namespace velmora::net {
namespace {

using test::LoopbackServer;
using test::ReceivedRequest;
using test::tcp;

// The client and the loopback servers share one io_context, so waiting for a request also lets the
// server's handler run. Requests are recorded by the server and inspected after the client has
// finished.
class HttpClientBasics : public ::testing::Test {
protected:
    template <class T>
    T run(asio::awaitable<T> a) {
        return run_awaitable(io, std::move(a));
    }

    // Must stay above http: members are built in order of declaration and http takes its executor
    // from here. Destruction runs the other way, so the client goes before its context.
    asio::io_context io;
    HttpClient http{io.get_executor()};
};

TEST_F(HttpClientBasics, GetReturnsStatusHeadersBodyAndUrl) {
    LoopbackServer server(io, [](const ReceivedRequest&, tcp::socket& s) {
        return test::write_answer(
            s, 201, {{"X-Multi", "one"}, {"x-multi", "two"}, {"Content-Type", "text/plain"}}, "hello");
    });
    HttpRequest req;
    req.url = server.url("/greet?name=x");
    req.headers = {{"X-Velmora-Internal", "token"}};
    req.user_agent = "VelmoraStudio/1.0";
    const HttpResponse res = run(http.request(req));

    EXPECT_EQ(res.status, 201);
    EXPECT_EQ(res.body, "hello");
    EXPECT_EQ(res.url, req.url);
    // Lookup ignores letter case. For a repeated field get returns the last value, while get_all
    // keeps them in the order received.
    EXPECT_EQ(res.headers.get("X-MULTI"), "two");
    EXPECT_EQ(res.headers.get_all("x-multi"), (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(res.headers.contains("X-Absent"));
    // An ASSERT, because the next line indexes the list and must not run when nothing arrived.
    ASSERT_EQ(server.requests().size(), 1u);
    const auto& seen = server.requests()[0];
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/greet?name=x");
    EXPECT_EQ(seen.header("X-Velmora-Internal"), "token");
    EXPECT_EQ(seen.header("User-Agent"), "VelmoraStudio/1.0");
    // header returns an optional, so a false result means the field was not sent.
    EXPECT_FALSE(seen.header("Expect"));
}

struct MethodCase {
    std::string_view name, method;
};

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class HttpClientMethods : public HttpClientBasics, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(HttpClientMethods, SendBytesBodyWithItsContentType) {
    LoopbackServer server(
        io, [](const ReceivedRequest&, tcp::socket& s) { return test::write_answer(s, 200, {}, ""); });
    HttpRequest req;
    req.method = std::string(GetParam().method);
    req.url = server.url("/items");
    req.body = BytesBody{R"({"a":1})", "application/json"};
    EXPECT_EQ(run(http.request(req)).status, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, GetParam().method);
    EXPECT_EQ(server.requests()[0].body, R"({"a":1})");
    EXPECT_EQ(server.requests()[0].header("Content-Type"), "application/json");
}

INSTANTIATE_TEST_SUITE_P(Body, HttpClientMethods,
                         ::testing::Values(MethodCase{"post", "POST"}, MethodCase{"put", "PUT"},
                                           MethodCase{"patch", "PATCH"}, MethodCase{"delete", "DELETE"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(HttpClientBasics, BytesWithoutContentTypeAreNotLabelledAsAForm) {
    LoopbackServer server(
        io, [](const ReceivedRequest&, tcp::socket& s) { return test::write_answer(s, 200, {}, ""); });
    HttpRequest req;
    req.method = "POST";
    req.url = server.url("/raw");
    // An empty content type means that no Content-Type field is sent, not that a default one is
    // filled in.
    req.body = BytesBody{"raw", ""};
    run(http.request(req));
    EXPECT_FALSE(server.requests().at(0).header("Content-Type"));
}

TEST_F(HttpClientBasics, HeadGivesHeadersWithoutBody) {
    // The return type has to be written out because a lambda that is a coroutine cannot have it
    // deduced.
    LoopbackServer server(io, [](const ReceivedRequest&, tcp::socket& s) -> asio::awaitable<bool> {
        // The answer announces 42 bytes and sends none, which is correct for HEAD. A client that
        // handled it like GET would wait for a body that never comes.
        co_await test::write_text(s, "HTTP/1.1 200 OK\r\nContent-Length: 42\r\nETag: \"v1\"\r\n\r\n");
        co_return true;
    });
    HttpRequest req;
    req.method = "HEAD";
    req.url = server.url("/file.bin");
    const HttpResponse res = run(http.request(req));
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.get("Content-Length"), "42");
    EXPECT_EQ(res.headers.get("etag"), "\"v1\"");
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(server.requests().at(0).method, "HEAD");
}

TEST_F(HttpClientBasics, MultipartUploadReachesTheServerAsAForm) {
    LoopbackServer server(
        io, [](const ReceivedRequest&, tcp::socket& s) { return test::write_answer(s, 200, {}, ""); });
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's file.
    const auto mask =
        std::filesystem::temp_directory_path() / ("velmora-netc-mask-" + std::to_string(::getpid()));
    // The length of 6 is needed because the text contains a zero byte; without it the string would
    // end after MASK. The stream is a temporary, so the file is flushed and closed by the end of
    // this statement, before the upload reads it.
    std::ofstream(mask, std::ios::binary) << std::string("MASK\x00\x01", 6);
    HttpRequest req;
    req.method = "POST";
    req.url = server.url("/upload/image");
    // The type of the last member selects the source: a std::string is sent from memory, a path is
    // read from disk. The image bytes contain a line break followed by two dashes, which looks
    // like the start of a delimiter and must still arrive unchanged.
    req.body = MultipartBody{{FormField{"overwrite", "true"},
                              FormFile{"image", "cat.png", "image/png", std::string("PNG\r\n--x")},
                              FormFile{"mask", "mask.bin", "", mask}}};
    EXPECT_EQ(run(http.request(req)).status, 200);
    // Removed only after the request has finished, since the client needs the file while sending.
    std::filesystem::remove(mask);

    const auto& seen = server.requests().at(0);
    const std::string type = seen.header("Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    // The client picks the boundary, so it is taken from the received header. Each delimiter in
    // the body is that boundary with two dashes in front.
    const std::string dash = "--" + type.substr(prefix.size());
    // The whole body is compared, so part order and line breaks count too. The plain field has no
    // Content-Type, the mask's empty type becomes application/octet-stream, and the last delimiter
    // ends in two more dashes.
    const std::string expected =
        dash + "\r\nContent-Disposition: form-data; name=\"overwrite\"\r\n\r\ntrue\r\n" + dash +
        "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"cat.png\"\r\n" +
        "Content-Type: image/png\r\n\r\nPNG\r\n--x\r\n" + dash +
        "\r\nContent-Disposition: form-data; name=\"mask\"; filename=\"mask.bin\"\r\n" +
        "Content-Type: application/octet-stream\r\n\r\n" + std::string("MASK\x00\x01", 6) + "\r\n" + dash +
        "--\r\n";
    EXPECT_EQ(seen.body, expected);
}

struct RefusedCase {
    std::string_view name, url;  // "{redirect}" is a loopback address that redirects to file://
};

class HttpClientProtocols : public HttpClientBasics, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(HttpClientProtocols, OnlyHttpAndHttpsAreSpoken) {
    LoopbackServer server(io, [](const ReceivedRequest&, tcp::socket& s) {
        return test::write_answer(s, 302, {{"Location", "file:///etc/passwd"}}, "");
    });
    HttpRequest req;
    // The server's port is known only at run time, so the table holds a placeholder. The other
    // rows never reach this server.
    req.url = GetParam().url == "{redirect}" ? server.url("/to-file") : std::string(GetParam().url);
    // Needed for the redirect row: with following off, the 302 would be returned as an ordinary
    // response and the test would fail.
    req.follow_redirects = true;
    try {
        run(http.request(req));
        // Reached only if no exception was thrown. One of another type is not caught below and
        // fails the test by itself.
        FAIL() << "the request was made";
    } catch (const HttpClientError& e) {
        EXPECT_EQ(e.kind(), HttpClientError::Kind::protocol) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Refused, HttpClientProtocols,
                         ::testing::Values(RefusedCase{"file_url", "file:///etc/passwd"},
                                           RefusedCase{"ftp_url", "ftp://127.0.0.1:1/x"},
                                           RefusedCase{"no_scheme", "127.0.0.1:1/x"},
                                           RefusedCase{"redirect_to_file", "{redirect}"}),
                         [](const auto& i) { return std::string(i.param.name); });

// No server is started here. Bad headers are reported as std::invalid_argument, unlike the
// HttpClientError used for a refused protocol.
TEST_F(HttpClientBasics, HeaderValueWithLineBreakIsRefusedBeforeSending) {
    HttpRequest req;
    req.url = "http://127.0.0.1:1/";
    // Sent as it is, the line break would end X-Token after the letter a and turn the rest into a
    // second field.
    req.headers = {{"X-Token", "a\r\nX-Injected: 1"}};
    EXPECT_THROW(run(http.request(req)), std::invalid_argument);
    // A space is not allowed in a field name. The assignment replaces the earlier list, so this
    // check does not depend on the first one.
    req.headers = {{"Bad Name", "v"}};
    EXPECT_THROW(run(http.request(req)), std::invalid_argument);
}

TEST_F(HttpClientBasics, ConnectToReachesTheGivenAddressUnderTheUrlsName) {
    LoopbackServer server(
        io, [](const ReceivedRequest&, tcp::socket& s) { return test::write_answer(s, 200, {}, ""); });
    HttpRequest req;
    req.url = "http://pictures.invalid/cat.png";
    // The four parts are the URL's host and port, then the address and port to connect to. Names
    // under .invalid are reserved and do not resolve, so the request can arrive only through this
    // entry. Port 80 is the default for http and has to be given although the URL leaves it out.
    req.connect_to = {"pictures.invalid:80:127.0.0.1:" + std::to_string(server.port())};
    EXPECT_EQ(run(http.request(req)).status, 200);
    EXPECT_EQ(server.requests().at(0).header("Host"), "pictures.invalid");
}

TEST_F(HttpClientBasics, EmptyHeaderValueIsSentEmpty) {
    LoopbackServer server(
        io, [](const ReceivedRequest&, tcp::socket& s) { return test::write_answer(s, 200, {}, ""); });
    HttpRequest req;
    req.url = server.url("/");
    req.headers = {{"X-Empty", ""}};
    run(http.request(req));
    // An absent field would give an empty optional, which does not equal an empty string, so this
    // passes only if the field was really sent.
    EXPECT_EQ(server.requests().at(0).header("X-Empty"), "");
}

}  // namespace
}  // namespace velmora::net
