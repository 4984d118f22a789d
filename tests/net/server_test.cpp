// The server over real loopback connections: keep-alive, body limits while
// reading, upload bodies on disk, file answers with validators, streams and
// server-sent events whose client goes away, and malformed requests.
#include "net/http_error.hpp"
#include "net/tasks.hpp"
#include "server_fixture.hpp"

#include "core/json.hpp"

#include <boost/asio/read_until.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace velmora::net {
namespace {

using test::Client;
using test::fetch;
using test::ServerFixture;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits (bounded) until `cond` holds; the condition is what is tested.
template <class F>
bool eventually(F cond) {
    // At most 1000 sleeps of 10 ms, so a condition that stays false fails after about 10 seconds.
    // The call after the loop decides the result, so one that turns true during the last sleep
    // still counts.
    for (int i = 0; i < 1000 && !cond(); ++i) std::this_thread::sleep_for(10ms);
    return cond();
}

// Gives each test its own folder, router and running server. The handlers run on the loop thread
// but share members with the test: expected_upload_ is written before the request is sent and
// upload_path_ is read after the answer has come, while events_cleaned_ is polled as the loop runs
// and is therefore atomic.
class ServerTest : public ::testing::Test {
protected:
    // The process id keeps test processes that run side by side apart. Tests within one process
    // reuse the same path in turn, as the destructor removes it.
    ServerTest() : dir_(fs::temp_directory_path() / ("velmora-server-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_ / "uploads");
        // The temporary stream is closed at the end of this statement, so all 12 bytes are in the
        // file before the server starts.
        std::ofstream(dir_ / "page.html") << "<p>hello</p>";

        router_.get("/peer", [](Request& req) -> asio::awaitable<Response> {
            JsonObject o;
            o["host"] = req.client_host().value_or("");
            // This is the client's end of the connection, so a test can compare it with
            // Client::local_port() to tell which connection carried the request.
            o["port"] = req.client_port();
            co_return Response::json(o);
        });
        RouteOptions small;
        small.max_body = 10;
        router_.post(
            "/small",
            [](Request& req) -> asio::awaitable<Response> {
                co_return Response::text(std::to_string(req.body().size()));
            },
            small);
        RouteOptions upload;
        // 64 MiB is 67108864 bytes, enough for the 60000000 that one test announces, so that
        // request is not refused for its size.
        upload.max_body = 64 * 1024 * 1024;
        upload.body = BodyMode::file;
        router_.put(
            "/upload",
            [this](Request& req) -> asio::awaitable<Response> {
                // Kept so that the test can check, after the answer, that the file has gone.
                upload_path_ = req.body_file().path();
                const auto size = req.body_file().size();
                // The whole file is read on a worker, so the loop stays free. Capturing by
                // reference works because this coroutine stays suspended, with req alive, until
                // the worker is done.
                const auto content = co_await run_blocking([&] {
                    std::ifstream in(req.body_file().path(), std::ios::binary);
                    return std::string(std::istreambuf_iterator<char>(in), {});
                });
                JsonObject o;
                o["in_memory"] = req.body().size();
                o["size"] = size;
                o["same"] = content == expected_upload_;
                co_return Response::json(o);
            },
            upload);
        router_.get("/file", [this](Request&) -> asio::awaitable<Response> {
            co_return Response::file(dir_ / "page.html").header("Cache-Control", "no-cache");
        });
        router_.get("/gone-file", [this](Request&) -> asio::awaitable<Response> {
            co_return Response::file(dir_ / "missing.png");
        });
        router_.get("/chunks", [](Request&) -> asio::awaitable<Response> {
            co_return Response::stream(
                [](StreamWriter& w) -> asio::awaitable<void> {
                    co_await w.write("one,");
                    // A chunk of size zero ends a chunked body, so an empty write must not produce
                    // one; otherwise the client would stop after "one,".
                    co_await w.write("");
                    co_await w.write("two,");
                    co_await w.write("three");
                },
                "text/plain");
        });
        router_.get("/events", [this](Request&) -> asio::awaitable<Response> {
            co_return Response::event_stream([this](StreamWriter& w) -> asio::awaitable<void> {
                // The destructor runs when the producer's frame is unwound, so the flag shows that
                // the coroutine really ended and was not just left hanging.
                struct CleanUp {
                    std::atomic<bool>& flag;
                    ~CleanUp() { flag = true; }
                } guard{events_cleaned_};
                co_await w.write(sse_event("{\"n\":1}", "progress"));
                // No test sets this event, so only cancellation gets the producer out of this
                // wait.
                co_await never_.wait();
                co_await w.write(sse_event("never sent"));
            });
        });
        router_.post(
            "/form",
            [](Request& req) -> asio::awaitable<Response> {
                MultipartLimits limits;
                // Between the sizes the form test sends: the 2-byte field stays in memory, the
                // 5000-byte file is spooled.
                limits.spool_threshold = 1024;
                const Form form = co_await req.form(limits);
                JsonArray parts;
                for (const auto& p : form.parts()) {
                    JsonObject o;
                    o["name"] = p.name;
                    o["file"] = p.is_file();
                    o["size"] = p.size;
                    o["spooled"] = p.spooled();
                    parts.push_back(std::move(o));
                }
                co_return Response::json(parts);
            },
            upload);
        router_.get("/broken-stream", [](Request&) -> asio::awaitable<Response> {
            co_return Response::stream(
                [](StreamWriter& w) -> asio::awaitable<void> {
                    co_await w.write("partial");
                    // Thrown after a first write, when the answer has begun and can no longer
                    // become a plain 500.
                    throw std::runtime_error("producer failed");
                },
                "text/plain");
        });
        router_.get("/forged", [](Request&) -> asio::awaitable<Response> {
            // Written out as it is, the CR LF in the value would start a second header line,
            // Set-Cookie.
            co_return Response::text("x").header("X-Evil", "a\r\nSet-Cookie: b=c");
        });
        // Comes last because the fixture starts serving in its constructor, and the routes must
        // not change under the loop thread.
        server_.emplace(router_);
    }
    ~ServerTest() override {
        // The server ends before the folder is removed and before the members its handlers refer
        // to are destroyed.
        server_.reset();
        fs::remove_all(dir_);
    }

    fs::path dir_;
    Router router_;
    std::string expected_upload_;
    fs::path upload_path_;
    std::atomic<bool> events_cleaned_{false};
    AsyncEvent never_;
    // Optional so that a test can emplace a server with other options; that stops the old one
    // first and gives a new port.
    std::optional<ServerFixture> server_;
};

TEST_F(ServerTest, KeepAliveServesRequestsOnOneConnection) {
    Client c(server_->port());
    const auto first = c.request("GET", "/peer");
    const auto second = c.request("GET", "/peer");
    EXPECT_TRUE(first.keep_alive);
    // The server reports the peer port it saw. The same local port in both answers shows that the
    // second request did not open a new connection.
    EXPECT_EQ(parse(first.body).as_object().at("port"), c.local_port());
    EXPECT_EQ(parse(second.body).as_object().at("port"), c.local_port());
    EXPECT_EQ(parse(second.body).as_object().at("host"), "127.0.0.1");

    const auto last = c.request("GET", "/peer", {{"Connection", "close"}});
    EXPECT_FALSE(last.keep_alive);
    EXPECT_TRUE(c.closed_by_server());
}

TEST_F(ServerTest, Http10WithoutKeepAliveIsClosed) {
    Client c(server_->port());
    // Sent raw because Client::send writes version 1.1. In HTTP/1.0 a connection closes after the
    // answer unless the client asks to keep it.
    c.send_raw("GET /peer HTTP/1.0\r\nHost: localhost\r\n\r\n");
    const auto r = c.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(c.closed_by_server());
}

struct LimitCase {
    std::string_view name;
    std::string raw;  // the request after its request line
    int status;
    bool closed;
};
class BodyLimit : public ServerTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(BodyLimit, EnforcedWhileReading) {
    Client c(server_->port());
    // The request line and Host come from here, so raw has to supply the remaining fields, the
    // empty line and the body.
    c.send_raw("POST /small HTTP/1.1\r\nHost: localhost\r\n" + GetParam().raw);
    const auto r = c.read();
    EXPECT_EQ(r.status, GetParam().status);
    if (r.status == 413) {
        EXPECT_EQ(r.body, R"({"detail":"Too large","code":"body_too_large","params":{}})");
    }
    if (GetParam().closed) {
        EXPECT_TRUE(c.closed_by_server());
    } else {
        // This works only if the server consumed the accepted body exactly; a leftover byte would
        // spoil the parsing of the next request line.
        EXPECT_EQ(c.request("GET", "/peer").status, 200) << "the connection is still usable";
    }
}

// The route allows 10 bytes. A stated length of 10 passes and 11 is refused; chunks of 5 + 5 pass,
// while 5 + 6 crosses the limit in the second chunk, with no stated length to judge by beforehand.
// In the 8000000-byte case the client writes everything before it reads, so the 413 has to reach a
// client that was still sending when the server made up its mind.
INSTANTIATE_TEST_SUITE_P(
    Server, BodyLimit,
    ::testing::Values(
        LimitCase{"length_at_limit", "Content-Length: 10\r\n\r\n0123456789", 200, false},
        LimitCase{"length_over_limit_refused_unread", "Content-Length: 11\r\n\r\n0123456789A", 413, true},
        LimitCase{"large_refused_body_still_gets_the_answer",
                  "Content-Length: 8000000\r\n\r\n" + std::string(8000000, 'u'), 413, true},
        LimitCase{"chunked_at_limit",
                  "Transfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n5\r\n56789\r\n0\r\n\r\n", 200, false},
        LimitCase{"chunked_over_limit_while_reading",
                  "Transfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n6\r\n56789A\r\n0\r\n\r\n", 413, true}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(ServerTest, LargeUploadGoesToATemporaryFile) {
    // Over two of the spool's 4 MiB batches, every byte depending on its
    // place, so a batch written twice or out of turn shows.
    expected_upload_.resize(9 * 1024 * 1024 + 17);
    // The product wraps at 32 bits and the shift keeps its top byte: places 0, 1 and 2 give 0x00,
    // 0x9E and 0x3C.
    for (std::size_t i = 0; i < expected_upload_.size(); ++i)
        expected_upload_[i] = static_cast<char>((std::uint32_t(i) * 2654435761u) >> 24);
    const auto r = fetch(server_->port(), "PUT", "/upload", {}, expected_upload_);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto o = parse(r.body).as_object();
    EXPECT_EQ(o.at("in_memory"), 0);
    // That is 9437201 bytes: two full batches of 4194304 and a rest of 1048593, so a partly filled
    // last batch is covered too.
    EXPECT_EQ(o.at("size"), expected_upload_.size());
    EXPECT_EQ(o.at("same"), true);
    EXPECT_FALSE(upload_path_.empty());
    // Polled, because the server may drop the request, and its file with it, only after the client
    // has the answer.
    EXPECT_TRUE(eventually([&] { return !fs::exists(upload_path_); }))
        << "the body file goes with the request";
}

TEST_F(ServerTest, FileBodyLeavesTheNextRequestOnTheConnection) {
    // Sent in one piece, so the body and the next request arrive together.
    expected_upload_ = "spooled body";
    Client c(server_->port());
    // The stated 12 bytes are exactly "spooled body". Whatever the server reads beyond them
    // belongs to the GET and must be kept for the next parse, not written to the file.
    c.send_raw(
        "PUT /upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: 12\r\n\r\nspooled body"
        "GET /peer HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const auto upload = c.read();
    EXPECT_EQ(upload.status, 200);
    EXPECT_TRUE(upload.keep_alive);
    EXPECT_EQ(parse(upload.body).as_object().at("same"), true);
    const auto next = c.read();
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(parse(next.body).as_object().at("host"), "127.0.0.1");
}

// Workers read a file body while the loop has let go of the socket: a
// client that stalls still meets the time limit, and a stop still ends the
// connection and its body file.
TEST_F(ServerTest, StalledFileBodyMeetsTheTimeLimit) {
    ServerOptions opts;
    opts.request_timeout = std::chrono::seconds(1);
    // Replaces the server the fixture started, so port() must be read after this line.
    server_.emplace(router_, opts);
    Client c(server_->port());
    // Announces 100 bytes and sends 11, so the server is left waiting for 89 that never come.
    c.send_raw("PUT /upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\nonly a part");
    const auto r = c.read();
    EXPECT_EQ(r.status, 408);
    EXPECT_EQ(r.body, R"({"detail":"Request timeout","code":"body_timeout","params":{}})");
}

TEST_F(ServerTest, StopEndsAFileBodyBeingRead) {
    ServerOptions opts;
    // A folder that starts out empty: any entry in it is a body file of this server, which is what
    // the two checks below rely on.
    opts.temp_dir = dir_ / "uploads";
    // With no grace period, stop does not wait for a request that can never complete.
    opts.shutdown_grace = std::chrono::seconds(0);
    server_.emplace(router_, opts);
    Client c(server_->port());
    c.send_raw("PUT /upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: 60000000\r\n\r\n" +
               std::string(300000, 'p'));
    // Makes sure the body is already being written to disk, so that the stop falls in the middle
    // of it.
    ASSERT_TRUE(eventually([&] { return !fs::is_empty(dir_ / "uploads"); }));
    server_->stop();
    EXPECT_TRUE(c.closed_by_server());
    EXPECT_TRUE(eventually([&] { return fs::is_empty(dir_ / "uploads"); }));
}

TEST_F(ServerTest, ExpectContinueGetsTheInterimAnswer) {
    Client c(server_->port());
    c.send_raw(
        "POST /small HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
    std::string interim;
    // Reads into a string of its own, past the client's buffer. Nothing of the final answer can be
    // swallowed here, since the server still lacks the body it must answer.
    boost::asio::read_until(c.socket(), boost::asio::dynamic_buffer(interim), "\r\n\r\n");
    EXPECT_TRUE(interim.starts_with("HTTP/1.1 100 Continue\r\n")) << interim;
    c.send_raw("abc");
    EXPECT_EQ(c.read().body, "3");
}

TEST_F(ServerTest, UnreadBodyClosesTheConnection) {
    Client c(server_->port());
    // No route takes the 9 body bytes. On a connection kept open they would be parsed as the start
    // of the next request, so the server has to close it.
    const auto r = c.request("POST", "/no-such-route", {}, "some body");
    EXPECT_EQ(r.status, 404);
    EXPECT_FALSE(r.keep_alive);
    EXPECT_TRUE(c.closed_by_server());
}

TEST_F(ServerTest, FileAnswersCarryValidatorsAndHonourThem) {
    const auto r = fetch(server_->port(), "GET", "/file");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<p>hello</p>");
    EXPECT_EQ(r.header("Content-Type").value_or(""), "text/html; charset=utf-8");
    // The length of "<p>hello</p>" in bytes.
    EXPECT_EQ(r.header("Content-Length").value_or(""), "12");
    EXPECT_EQ(r.header("Cache-Control").value_or(""), "no-cache");
    const auto etag = r.header("ETag").value_or("");
    const auto modified = r.header("Last-Modified").value_or("");
    ASSERT_FALSE(etag.empty());
    ASSERT_FALSE(modified.empty());

    // The server's own tag sent back means the client's copy is current: a 304 with no body, but
    // with the tag and caching rule repeated.
    const auto by_tag = fetch(server_->port(), "GET", "/file", {{"If-None-Match", etag}});
    EXPECT_EQ(by_tag.status, 304);
    EXPECT_TRUE(by_tag.body.empty());
    EXPECT_EQ(by_tag.header("ETag").value_or(""), etag);
    EXPECT_EQ(by_tag.header("Cache-Control").value_or(""), "no-cache");
    // The very date the server gave counts as not modified. A tag that does not match, as in the
    // check after this one, gets the full answer.
    EXPECT_EQ(fetch(server_->port(), "GET", "/file", {{"If-Modified-Since", modified}}).status, 304);
    EXPECT_EQ(fetch(server_->port(), "GET", "/file", {{"If-None-Match", "\"stale\""}}).status, 200);
}

TEST_F(ServerTest, MissingFileIs500AndLogged) {
    test::ServerLogCapture log;
    const auto r = fetch(server_->port(), "GET", "/gone-file");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "Internal Server Error");
    // Asked once, without polling, so the record must have been made before the client received
    // the answer.
    EXPECT_TRUE(log.has(LogLevel::ERROR, "GET /gone-file"));
}

TEST_F(ServerTest, ChunkedStreamArrivesWhole) {
    const auto r = fetch(server_->port(), "GET", "/chunks");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Transfer-Encoding").value_or(""), "chunked");
    // The parser joins the chunks, so a missing or early-ended one shows as a shorter text.
    EXPECT_EQ(r.body, "one,two,three");
}

TEST_F(ServerTest, EventStreamNoticesTheClientHasGone) {
    {
        Client c(server_->port());
        c.send("GET", "/events");
        std::string seen;
        // The header block ends in CR LF CR LF, which does not contain two newlines in a row, so
        // the first match is the end of the event and seen holds both.
        boost::asio::read_until(c.socket(), boost::asio::dynamic_buffer(seen), "\n\n");
        EXPECT_NE(seen.find("Content-Type: text/event-stream; charset=utf-8"), std::string::npos);
        EXPECT_NE(seen.find("Cache-Control: no-cache"), std::string::npos);
        EXPECT_NE(seen.find("event: progress\ndata: {\"n\":1}\n\n"), std::string::npos) << seen;
        // Still false while the client is connected, which shows that the flag below is raised by
        // the disconnect.
        EXPECT_FALSE(events_cleaned_);
    }  // the client leaves while the producer waits for its next event
    EXPECT_TRUE(eventually([&] { return events_cleaned_.load(); })) << "the producer was cancelled";
}

TEST_F(ServerTest, FormsFromAnUploadFile) {
    const std::string body =
        "--B\r\nContent-Disposition: form-data; name=\"payload\"\r\n\r\n{}\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"image\"; filename=\"a.png\"\r\n"
        "Content-Type: image/png\r\n\r\n" +
        std::string(5000, 'i') + "\r\n--B--\r\n";
    const auto r =
        fetch(server_->port(), "POST", "/form", {{"Content-Type", "multipart/form-data; boundary=B"}}, body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"([{"name":"payload","file":false,"size":2,"spooled":false},)"
                      R"({"name":"image","file":true,"size":5000,"spooled":true}])");

    // The same body, but the content type names no boundary to split it by.
    const auto bad = fetch(server_->port(), "POST", "/form", {{"Content-Type", "multipart/form-data"}}, body);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, R"({"detail":"Missing boundary in multipart.","code":"no_boundary","params":{}})");
    // The first 100 bytes hold the whole payload part and break off inside the header line of the
    // image part.
    const auto cut = fetch(server_->port(), "POST", "/form",
                           {{"Content-Type", "multipart/form-data; boundary=B"}}, body.substr(0, 100));
    EXPECT_EQ(cut.status, 400);
    EXPECT_EQ(cut.body,
              R"({"detail":"Multipart body ended before its closing boundary.","code":"form_unreadable",)"
              R"("params":{"what_the_form_parser_found_wrong":)"
              R"("Multipart body ended before its closing boundary."}})");
}

TEST_F(ServerTest, FailingStreamIsCutAndLogged) {
    test::ServerLogCapture log;
    Client c(server_->port());
    c.send("GET", "/broken-stream");
    // The cut connection leaves out the final zero-size chunk, so the parser reports an error
    // instead of a short but valid body.
    EXPECT_THROW(c.read(), boost::system::system_error) << "the chunked body never ends properly";
    // Polled, since the client may see the connection end before the record is written.
    EXPECT_TRUE(eventually(
        [&] { return log.has(LogLevel::ERROR, "GET /broken-stream: std::runtime_error: producer failed"); }));
}

TEST_F(ServerTest, ForgedHeaderNeverReachesTheWire) {
    test::ServerLogCapture log;
    const auto r = fetch(server_->port(), "GET", "/forged");
    EXPECT_EQ(r.status, 500);
    // Had the value been written unchanged, the client would have parsed Set-Cookie as a field in
    // its own right.
    EXPECT_FALSE(r.header("Set-Cookie"));
}

TEST_F(ServerTest, MalformedRequestsAreRefused) {
    {
        Client c(server_->port());
        c.send_raw("NOT AN HTTP REQUEST\r\n\r\n");
        const auto r = c.read();
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "Invalid HTTP request received.");
    }
    {
        Client c(server_->port());
        // One field of 71680 bytes in an otherwise valid request, so the size of the head is the
        // only reason to refuse it.
        c.send_raw("GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n");
        EXPECT_EQ(c.read().status, 431);
    }
}

// Two Host fields (or two Origin fields) would let a check of the first be
// passed by the second: such a request never reaches the router.
struct RepeatedField {
    std::string_view name;
    std::string fields;
    int status;
};
class RepeatedFields : public ServerTest, public ::testing::WithParamInterface<RepeatedField> {};
TEST_P(RepeatedFields, AreRefusedBeforeRouting) {
    Client c(server_->port());
    // Each line in fields brings its own CR LF, and the last one here ends the head. Client::send
    // cannot make this request, as it replaces repeated fields.
    c.send_raw("GET /peer HTTP/1.1\r\n" + GetParam().fields + "\r\n");
    const auto r = c.read();
    EXPECT_EQ(r.status, GetParam().status);
    if (GetParam().status == 400) {
        EXPECT_EQ(r.body, "Invalid HTTP request received.");
        EXPECT_TRUE(c.closed_by_server());
    }
}
// The second case repeats the same value under another spelling of the name: names are compared
// without regard to case, and equal values do not excuse a repeat. The last case shows that an
// Origin next to a Host is fine by itself.
INSTANTIATE_TEST_SUITE_P(
    Server, RepeatedFields,
    ::testing::Values(RepeatedField{"two_hosts", "Host: 127.0.0.1\r\nHost: evil.example\r\n", 400},
                      RepeatedField{"two_hosts_in_other_case", "Host: localhost\r\nhOST: localhost\r\n", 400},
                      RepeatedField{
                          "two_origins",
                          "Host: localhost\r\nOrigin: http://127.0.0.1\r\nOrigin: http://evil.com\r\n", 400},
                      RepeatedField{"one_of_each", "Host: localhost\r\nOrigin: http://localhost\r\n", 200}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(ServerTest, StopEndsIdleConnections) {
    Client c(server_->port());
    // A finished request leaves a kept-alive connection with nothing in progress, which is the
    // state under test.
    EXPECT_EQ(c.request("GET", "/peer").status, 200);
    server_->stop();
    EXPECT_TRUE(c.closed_by_server());
}

}  // namespace
}  // namespace velmora::net
