// The bridge executable on pipes: against the running server, against a
// scripted endpoint (refusals, empty answers, text that is not JSON, slow
// answers) and with nothing listening; exact output bytes.
#include "bridge_process.hpp"

#include "mcp_stdio/mcp_stdio.hpp"

#include "app/running_server.hpp"
#include "net/timing.hpp"
#include "pairing/wire.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace velmora::mcp_stdio {
namespace {

using test::BridgeOptions;
using test::run_bridge;

// The exact line, with its line feed, for a request with id 7 that finds nothing listening. The
// `BridgeDown` cases expect it once, or twice in a row when two lines fail.
const std::string NOT_RUNNING_REPLY_7 =
    R"({"jsonrpc": "2.0", "id": 7, "error": {"code": -32000, "message": "Velmora Studio не запущен: откройте Velmora и повторите"}})"
    "\n";

// Proxies that lead nowhere: a bridge that used them would fail every line.
std::map<std::string, std::string> dead_proxies() {
    const std::string dead = "http://127.0.0.1:" + std::to_string(app::test::free_port());
    return {{"http_proxy", dead}, {"HTTP_PROXY", dead}, {"https_proxy", dead}, {"ALL_PROXY", dead},
            {"all_proxy", dead},  {"NO_PROXY", ""},     {"no_proxy", ""}};
}

// Returns the options by value, so a test can add an argument or close a stream before it passes
// them to `run_bridge`.
BridgeOptions to(const std::string& url) {
    BridgeOptions o;
    o.args = {"--mcp-stdio", url};
    o.env = dead_proxies();
    return o;
}

// --- the running server ---------------------------------------------------

class BridgeToServer : public ::testing::Test {
protected:
    // One server serves the whole suite: it is started before the first test and deleted after the
    // last, so the tests share its state.
    static void SetUpTestSuite() { server_ = new app::test::RunningServer(); }
    static void TearDownTestSuite() { delete server_; }
    // A fatal failure in `SetUp` makes the framework skip the test body, so no bridge runs against
    // a server that never came up.
    void SetUp() override { ASSERT_TRUE(server_->listening); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port) + "/mcp"; }
    static app::test::RunningServer* server_;
};
app::test::RunningServer* BridgeToServer::server_ = nullptr;

TEST_F(BridgeToServer, ForwardsEveryLineAndWritesEachAnswerAsOneLine) {
    // Six lines with content and one of blanks go in, and four lines must come out: the blank
    // line, the notification and the text that is not JSON leave no trace. The first line ends in
    // a carriage return and line feed, the others in a plain line feed or nothing.
    const std::string input =
        "{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": \"initialize\", \"params\": {\"protocolVersion\": "
        "\"2025-03-26\"}}\r\n"
        "\n   \t\n"
        "{\"jsonrpc\": \"2.0\", \"method\": \"notifications/initialized\"}\n"
        "not json at all\n"
        "{\"jsonrpc\": \"2.0\", \"id\": \"t\", \"method\": \"tools/call\", \"params\": {\"name\": "
        "\"кадр\"}}\n"
        "[{\"jsonrpc\": \"2.0\", \"id\": 2, \"method\": \"ping\"}, {\"jsonrpc\": \"2.0\", \"method\": "
        "\"x\"}]\n"
        "{\"jsonrpc\": \"2.0\", \"id\": 3, \"method\": \"tools/list\"}";  // the last line lacks its line feed
    const auto run = run_bridge(input, to(url()));
    EXPECT_EQ(run.exit_code, 0);
    // The batch answer holds one element for two inputs, since its second message has no id and so
    // earns no reply.
    const std::string head =
        R"({"jsonrpc": "2.0", "id": 1, "result": {"protocolVersion": "2025-03-26", "capabilities": {"tools": {}}, "serverInfo": {"name": "velmora", "version": "0.1.0-beta"}}})"
        "\n"
        R"({"jsonrpc": "2.0", "id": "t", "error": {"code": -32602, "message": "Unknown tool: кадр"}})"
        "\n"
        R"([{"jsonrpc": "2.0", "id": 2, "result": {}}])"
        "\n";
    // This has to stop the test on failure: `substr` below throws when the output is shorter than
    // `head`.
    ASSERT_TRUE(run.output.starts_with(head)) << run.output;
    // The tool list, long as it is, comes back as one line.
    const std::string last = run.output.substr(head.size());
    EXPECT_TRUE(
        last.starts_with(R"({"jsonrpc": "2.0", "id": 3, "result": {"tools": [{"name": "dataset_info")"))
        << last;
    // The first line feed is also the last character. For an empty `last` both sides would be
    // `npos` and compare equal, so the prefix check above is what catches a missing answer.
    EXPECT_EQ(last.find('\n'), last.size() - 1);
}

TEST_F(BridgeToServer, ARefusalOfTheServerBecomesAnErrorReply) {
    // A route that takes no POST: the server answers 405.
    const auto run = run_bridge("{\"id\": 9, \"method\": \"ping\"}\n{\"method\": \"ping\"}\n",
                                to("http://127.0.0.1:" + std::to_string(server_->port) + "/api/status"));
    // Both lines are refused, yet one reply is expected: the message without an id has nobody
    // waiting for an answer.
    EXPECT_EQ(run.output,
              R"({"jsonrpc": "2.0", "id": 9, "error": {"code": -32000, "message": "Velmora: HTTP 405"}})"
              "\n");
}

// --- a scripted endpoint ----------------------------------------------------

class ScriptedEndpoint : public ::testing::Test {
protected:
    ScriptedEndpoint() {
        // The test thread is blocked in `run_bridge` while the handlers answer, so they run on
        // another thread and need the lock. Each route copies this lambda.
        auto record = [this](const net::Request& req) {
            std::lock_guard lock(mutex_);
            bodies_.push_back(req.body());
            content_types_.push_back(req.header("Content-Type").value_or(""));
            accepts_.push_back(req.header("Accept").value_or(""));
        };
        // The coroutine reads `record` out of the closure, so the stored handler must live until
        // its answer is done. The JSON detail sent here must not reach the agent: the expected
        // reply names just the status code.
        router_.post("/refuse", [record](net::Request& req) -> asio::awaitable<net::Response> {
            record(req);
            co_return net::Response::json(JsonObject{{"detail", "MCP is only open on this PC"}}, 403);
        });
        router_.post("/accepted", [record](net::Request& req) -> asio::awaitable<net::Response> {
            record(req);
            co_return net::Response::empty(202);
        });
        // A body of white space alone, though labelled JSON, must count as no answer.
        router_.post("/blank", [record](net::Request& req) -> asio::awaitable<net::Response> {
            record(req);
            co_return net::Response::bytes(" \r\n\t", "application/json");
        });
        router_.post("/text", [record](net::Request& req) -> asio::awaitable<net::Response> {
            record(req);
            co_return net::Response::text("<html>proxy page</html>");
        });
        // The body is spread over several lines and uses escapes, so passing it through unchanged
        // would break the rule of one line per answer.
        router_.post("/escaped", [record](net::Request& req) -> asio::awaitable<net::Response> {
            record(req);
            co_return net::Response::bytes(
                "{\n  \"jsonrpc\": \"2.0\",\n  \"id\": 1,\n  \"result\": {\"t\": \"\\u0436\\u00e9\"}\n}",
                "application/json");
        });
        // Echoing the request shows in the output which line each answer belongs to. The test of
        // overlong lines uses this route as a plain echo.
        router_.post("/slow", [record](net::Request& req) -> asio::awaitable<net::Response> {
            record(req);
            co_await net::sleep_for(std::chrono::milliseconds(700));
            co_return net::Response::bytes(req.body(), "application/json");
        });
        // The server is built last, once the routes are in; the optional is what allows that
        // delay.
        server_.emplace(router_);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
    }
    // Returns a copy made under the lock, so the caller can compare it at leisure.
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

    net::Router router_;
    std::optional<velmora::test::LoopServer> server_;
    std::mutex mutex_;
    // `record` appends to all three together, so the same index means the same request.
    std::vector<std::string> bodies_, content_types_, accepts_;
};

// One row of the table: `input` is posted to the route `path`, and an empty `output` means the
// bridge must stay silent. The name becomes part of the test's name, so it must be unique and hold
// letters, digits and underscores only.
struct ScriptCase {
    std::string_view name;
    std::string path;
    std::string input;
    std::string output;
};
class BridgeScript : public ScriptedEndpoint, public ::testing::WithParamInterface<ScriptCase> {};

// The exit code stays 0 in every case, refusals included: a failed line does not fail the run.
TEST_P(BridgeScript, WritesExactly) {
    const auto run = run_bridge(GetParam().input, to(url(GetParam().path)));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, BridgeScript,
    ::testing::Values(
        ScriptCase{"refusal_with_id", "/refuse", "{\"id\": 7, \"method\": \"ping\"}\n",
                   R"({"jsonrpc": "2.0", "id": 7, "error": {"code": -32000, "message": "Velmora: HTTP 403"}})"
                   "\n"},
        ScriptCase{"refusal_of_a_notification", "/refuse", "{\"method\": \"ping\"}\n", ""},
        ScriptCase{"refusal_of_a_batch", "/refuse", "[{\"id\": 1, \"method\": \"ping\"}]\n", ""},
        ScriptCase{"accepted_without_body", "/accepted", "{\"id\": 1, \"method\": \"ping\"}\n", ""},
        ScriptCase{"blank_body", "/blank", "{\"id\": 1, \"method\": \"ping\"}\n", ""},
        ScriptCase{"body_not_json", "/text", "{\"id\": 1, \"method\": \"ping\"}\n", ""},
        ScriptCase{"escapes_become_characters_on_one_line", "/escaped", "{\"id\": 1}\n",
                   "{\"jsonrpc\": \"2.0\", \"id\": 1, \"result\": {\"t\": \"жé\"}}\n"},
        ScriptCase{"slow_answers_keep_their_order", "/slow",
                   "{\"id\": 1, \"method\": \"a\"}\n{\"id\": 2, \"method\": \"b\"}\n",
                   "{\"id\": 1, \"method\": \"a\"}\n{\"id\": 2, \"method\": \"b\"}\n"}),
    [](const auto& i) { return std::string(i.param.name); });

// The uneven spacing inside the object is deliberate input: parsing and writing the line again
// would change it, while the outer blanks and the carriage return must go.
TEST_F(ScriptedEndpoint, SendsTheStrippedLineByteForByteWithJsonHeaders) {
    run_bridge("  {\"id\":1,\"method\":\"ping\", \"x\": \"ж\"}  \r\n", to(url("/accepted")));
    // Stops the test before index 0 is read from an empty vector.
    ASSERT_EQ(bodies().size(), 1u);
    EXPECT_EQ(bodies()[0], "{\"id\":1,\"method\":\"ping\", \"x\": \"ж\"}");
    EXPECT_EQ(content_types_[0], "application/json");
    EXPECT_EQ(accepts_[0], "application/json");
}

TEST_F(ScriptedEndpoint, ALineOverTheLimitIsSkippedLikeTextThatIsNotJson) {
    // The text around the padding adds 20 characters, so the line is `MAX_LINE` + 20 long before
    // its line feed.
    std::string huge = "{\"id\": 1, \"pad\": \"" + std::string(MAX_LINE, 'x') + "\"}\n";
    const auto run = run_bridge(huge + "{\"id\": 2}\n", to(url("/slow")));
    EXPECT_EQ(run.output, "{\"id\": 2}\n");
    // Neither the long line nor a leftover piece of it may be posted, and reading must resume at
    // the next line.
    EXPECT_EQ(bodies(), std::vector<std::string>{"{\"id\": 2}"});
}

// With input closed, no process holds the pipe's read end, so the writer's `write` fails instead
// of blocking. With output closed, the reader sees the end at once. The last check covers both
// runs: no line may be posted.
TEST_F(ScriptedEndpoint, WithoutStandardInputOrOutputItEndsAtOnce) {
    BridgeOptions no_in = to(url("/accepted"));
    no_in.no_stdin = true;
    EXPECT_EQ(run_bridge("{\"id\": 1}\n", no_in).exit_code, 0);
    BridgeOptions no_out = to(url("/accepted"));
    no_out.no_stdout = true;
    EXPECT_EQ(run_bridge("{\"id\": 1}\n", no_out).exit_code, 0);
    EXPECT_TRUE(bodies().empty());
}

// Exit code 2 with no output sets a bad command line apart from a failed request, which ends with
// 0.
TEST(BridgeMode, RefusesOtherArguments) {
    BridgeOptions o = to("http://127.0.0.1:1/mcp");
    o.args.push_back("--verbose");
    const auto run = run_bridge("{\"id\": 1}\n", o);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, "");
}

// --- nothing listening -------------------------------------------------------

struct DownCase {
    std::string_view name;
    std::string input;
    std::string output;
};
class BridgeDown : public ::testing::TestWithParam<DownCase> {};

TEST_P(BridgeDown, AnswersOnlyRequestsWithAnId) {
    const std::string url = "http://127.0.0.1:" + std::to_string(app::test::free_port()) + "/mcp";
    const auto run = run_bridge(GetParam().input, to(url));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, GetParam().output);
}

// The ids 0 and "" are real ids and get a reply, while null counts as no id. The last case shows
// that one failed connection does not end the loop over the input.
INSTANTIATE_TEST_SUITE_P(
    Bridge, BridgeDown,
    ::testing::Values(
        DownCase{"request", "{\"jsonrpc\": \"2.0\", \"id\": 7, \"method\": \"ping\"}\n", NOT_RUNNING_REPLY_7},
        DownCase{
            "id_zero", "{\"id\": 0, \"method\": \"ping\"}\n",
            R"({"jsonrpc": "2.0", "id": 0, "error": {"code": -32000, "message": "Velmora Studio не запущен: откройте Velmora и повторите"}})"
            "\n"},
        DownCase{
            "id_empty_text", "{\"id\": \"\", \"method\": \"ping\"}\n",
            R"({"jsonrpc": "2.0", "id": "", "error": {"code": -32000, "message": "Velmora Studio не запущен: откройте Velmora и повторите"}})"
            "\n"},
        DownCase{"notification", "{\"method\": \"ping\"}\n", ""},
        DownCase{"null_id", "{\"id\": null, \"method\": \"ping\"}\n", ""},
        DownCase{"batch", "[{\"id\": 1, \"method\": \"ping\"}]\n", ""},
        DownCase{"goes_on_after_a_failure", "{\"id\": 7}\n{\"id\": 7}\n",
                 NOT_RUNNING_REPLY_7 + NOT_RUNNING_REPLY_7}),
    [](const auto& i) { return std::string(i.param.name); });

// One answer on a plain socket at `port`, with the request it received.
class OneShotServer {
public:
    explicit OneShotServer(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The socket listens before the thread starts, so a client may connect as soon as the
        // constructor returns. If the port is taken, `ok_` stays false and no thread runs.
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0;
        if (ok_) thread_ = std::thread([this] { serve(); });
    }
    // The shutdown wakes an `accept` that no client ever reached; without it the join would wait
    // forever. The descriptor is closed after the join, while no thread uses it.
    ~OneShotServer() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    // Joining first makes `request_` complete and free to read. Call it after a client has
    // connected, or it waits; a second call finds no thread to join.
    std::string request() {
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    void serve() {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        // The head, then as many body bytes as it announces (a socket closed
        // with unread data would be reset before the answer arrives).
        auto complete = [this] {
            const auto head = request_.find("\r\n\r\n");
            if (head == std::string::npos) return false;
            const auto at = request_.find("Content-Length: ");
            // 16 is the length of "Content-Length: ", and `stoul` stops at the carriage return.
            // With a 27-byte body the request is complete at `head` + 4 + 27 bytes; without the
            // field the length counts as 0.
            const std::size_t length = at == std::string::npos ? 0 : std::stoul(request_.substr(at + 16));
            return request_.size() >= head + 4 + length;
        };
        // Completeness is tested before each read: the client keeps the connection open for its
        // answer, so one read too many would block both sides.
        for (ssize_t n; !complete() && (n = ::read(c, buf, sizeof buf)) > 0;)
            request_.append(buf, static_cast<std::size_t>(n));
        const std::string body = "{\"id\": 1, \"result\": 1}";
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)::write(c, answer.data(), answer.size());
        ::close(c);
    }
    int fd_ = -1;
    bool ok_ = false;
    std::thread thread_;
    std::string request_;
};

TEST(BridgeDefault, ABlankUrlMeansTheDefaultEndpoint) {
    OneShotServer server(7777);
    // The default port is the studio's own: a studio running here holds it.
    if (!server.ok()) GTEST_SKIP() << "port 7777 is in use";
    BridgeOptions o = to("  \t");
    const auto run = run_bridge("{\"id\": 1, \"method\": \"ping\"}\n", o);
    EXPECT_EQ(run.output, "{\"id\": 1, \"result\": 1}\n");
    // `rfind` from position 0 can match only at the start, so this checks the request line: the
    // default path is /mcp.
    EXPECT_EQ(server.request().rfind("POST /mcp HTTP/1.1\r\n", 0), 0u);
}

}  // namespace
}  // namespace velmora::mcp_stdio
