// The MCP endpoint over real sockets: bodies and headers against status,
// exact body and session header; the refusals for other clients and origins.
#include "lora/lora_dataset.hpp"
#include "lora/routes/routes.hpp"

#include "pairing/remote_peer.hpp"
#include "pairing/wire.hpp"
#include "support/route_contract.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

namespace velmora::lora {
namespace {

using velmora::test::Endpoint;
using velmora::test::Fields;
using velmora::test::LoopServer;
using velmora::test::Reply;

// Runs only the MCP route, on a router and dataset of its own, so nothing from the other dataset
// routes can answer here.
class McpServer : public ::testing::Test {
protected:
    // Routes are registered before the server is created, so it never runs with an empty router.
    // The host can be replaced so that a derived fixture can listen beyond loopback. Events are
    // dropped, as these tests look only at replies.
    explicit McpServer(const std::string& host = "127.0.0.1") {
        register_mcp_routes(router_, {.lora = store_, .broadcast = [](Json) {}});
        velmora::testing::fail_undeclared_refusals(router_);
        server_.emplace(router_, host);
    }
    // Connects over loopback whatever address the server is bound to. The headers are taken by
    // value, so adding the content type leaves the caller's list alone.
    Reply post(const std::string& body, Fields headers = {}) {
        headers.emplace_back("Content-Type", "application/json");
        return velmora::test::http_request({"127.0.0.1", server_->port(), ""}, "POST", "/mcp", headers, body);
    }
    // Members are destroyed in reverse order: the server goes first, then the router, the dataset
    // and last the folder under it. Moving server_ up would leave it running over members already
    // gone.
    velmora::testing::TempDir dir_;
    LoraDataset store_{dir_.path()};
    net::Router router_;
    // Optional so that the constructor body can create it after the routes are in place.
    std::optional<LoopServer> server_;
};

// @V@ stands for the protocol version. The last of the three closing braces ends the whole reply,
// not the result, which is why init_answer adds only the opening part.
const std::string INIT_RESULT =
    R"("result":{"protocolVersion":"@V@","capabilities":{"tools":{}},"serverInfo":{"name":"velmora","version":"0.1.0-beta"}}})";
// The id is raw JSON text, so 1 gives a number and a string has to bring its own quotes, as the
// "i" case does.
std::string init_answer(const std::string& id, const std::string& version) {
    std::string r = INIT_RESULT;
    r.replace(r.find("@V@"), 3, version);
    return R"({"jsonrpc":"2.0","id":)" + id + "," + r;
}
// The id is null even when the message had one: the no_method case sends 8 and still gets this
// text. It arrives with status 200, alone or as one element of a batch.
const std::string INVALID =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})";
// Unlike an invalid request, text that is not JSON is answered with status 400.
const std::string PARSE_ERROR =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";

struct McpCase {
    std::string_view name;
    std::string body;
    Fields headers;
    int status;
    std::string answer;
    // Stays false unless a case sets it, so all the other cases also check that no session header
    // is sent.
    bool session = false;
};
class McpPost : public McpServer, public ::testing::WithParamInterface<McpCase> {};

TEST_P(McpPost, Answers) {
    const McpCase& c = GetParam();
    const Reply r = post(c.body, c.headers);
    EXPECT_EQ(r.status, c.status);
    // Bodies are compared as text, so a change in key order or spacing fails even if the JSON
    // means the same.
    EXPECT_EQ(r.body, c.answer);
    const auto session = r.header("Mcp-Session-Id");
    EXPECT_EQ(session.has_value(), c.session);
    // The session id is new to the test, so only its form is checked: 32 lower-case hexadecimal
    // digits.
    if (session) {
        EXPECT_EQ(session->size(), 32u);
        EXPECT_EQ(session->find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    // The 202 replies have no body, so the content type is left unchecked for them.
    if (c.status == 200) {
        EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
    }
}

// A known protocol version is echoed; an unknown or absent one gets 2025-06-18. A single
// initialize opens a session, but the same call inside a batch does not. Messages with a missing
// or null id, and a client's own responses, get 202 and no body. A batch answers only what needs
// answering: the four messages of mixed_batch give three answers, and a batch that leaves none
// gives 202. A missing jsonrpc member is tolerated, as in the last message of mixed_batch.
INSTANTIATE_TEST_SUITE_P(
    Mcp, McpPost,
    ::testing::Values(
        McpCase{"initialize_known_version",
                R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
                {},
                200,
                init_answer("1", "2025-03-26"),
                true},
        McpCase{
            "initialize_unknown_version",
            R"({"jsonrpc":"2.0","id":"i","method":"initialize","params":{"protocolVersion":"2099-01-01"}})",
            {},
            200,
            init_answer(R"("i")", "2025-06-18"),
            true},
        McpCase{"initialize_without_params",
                R"({"jsonrpc":"2.0","id":2,"method":"initialize"})",
                {},
                200,
                init_answer("2", "2025-06-18"),
                true},
        McpCase{
            "initialize_in_a_batch",
            R"([{"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2024-11-05"}}])",
            {},
            200,
            "[" + init_answer("3", "2024-11-05") + "]"},
        McpCase{"ping",
                R"({"jsonrpc":"2.0","id":0,"method":"ping"})",
                {},
                200,
                R"({"jsonrpc":"2.0","id":0,"result":{}})"},
        McpCase{"tools_call",
                R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"подпись"}})",
                {},
                200,
                R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"Unknown tool: подпись"}})"},
        McpCase{"unknown_method",
                R"({"jsonrpc":"2.0","id":6,"method":"resources/list"})",
                {},
                200,
                R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"Method not found"}})"},
        McpCase{"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {}, 202, ""},
        McpCase{"null_id_is_a_notification", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", {}, 202, ""},
        McpCase{"client_response", R"({"jsonrpc":"2.0","id":7,"result":{}})", {}, 202, ""},
        McpCase{"not_an_object", "42", {}, 200, INVALID},
        McpCase{"no_method", R"({"jsonrpc":"2.0","id":8})", {}, 200, INVALID},
        McpCase{
            "mixed_batch",
            R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"n"},7,{"id":2,"method":"x"}])",
            {},
            200,
            R"([{"jsonrpc":"2.0","id":1,"result":{}},)" + INVALID +
                R"(,{"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found"}}])"},
        McpCase{"batch_of_notifications",
                R"([{"jsonrpc":"2.0","method":"a"},{"jsonrpc":"2.0","method":"b"}])",
                {},
                202,
                ""},
        McpCase{"empty_batch", "[]", {}, 202, ""}, McpCase{"not_json", "{\"id\": 1,", {}, 400, PARSE_ERROR},
        McpCase{"empty_body", "", {}, 400, PARSE_ERROR},
        McpCase{"origin_localhost_port",
                R"({"id":1,"method":"ping"})",
                {{"Origin", "http://localhost:5173"}},
                200,
                R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        McpCase{"origin_ipv6_https",
                R"({"id":1,"method":"ping"})",
                {{"Origin", "https://[::1]"}},
                200,
                R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        McpCase{"origin_other_host",
                R"({"id":1,"method":"ping"})",
                {{"Origin", "http://evil.example"}},
                403,
                R"({"detail":"Forbidden origin","code":"forbidden_origin","params":{}})"},
        McpCase{"origin_lookalike",
                R"({"id":1,"method":"ping"})",
                {{"Origin", "http://localhost.evil.example"}},
                403,
                R"({"detail":"Forbidden origin","code":"forbidden_origin","params":{}})"},
        McpCase{"origin_with_path",
                R"({"id":1,"method":"ping"})",
                {{"Origin", "http://127.0.0.1:80/x"}},
                403,
                R"({"detail":"Forbidden origin","code":"forbidden_origin","params":{}})"},
        McpCase{"origin_null",
                R"({"id":1,"method":"ping"})",
                {{"Origin", "null"}},
                403,
                R"({"detail":"Forbidden origin","code":"forbidden_origin","params":{}})"},
        McpCase{"origin_before_parsing",
                "{",
                {{"Origin", "file://"}},
                403,
                R"({"detail":"Forbidden origin","code":"forbidden_origin","params":{}})"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(McpServer, ABodyOverFourMebibytesIsRefused) {
    // The padding alone takes up the limit, so the JSON around it pushes the body over. It is
    // otherwise a well-formed ping, which leaves size as the only reason to refuse it.
    const std::string big = R"({"id":1,"method":"ping","pad":")" + std::string(MCP_MAX_BODY, 'x') + "\"}";
    EXPECT_EQ(post(big).status, 413);
}

// In MCP over HTTP a GET would open an event stream and a DELETE would end a session. Both are
// answered with 405, and Allow names POST as the one method to use.
TEST_F(McpServer, NoEventStreamAndNoSessionEnd) {
    const Endpoint e{"127.0.0.1", server_->port(), ""};
    for (const std::string method : {"GET", "DELETE"}) {
        const Reply r = velmora::test::http_request(e, method, "/mcp");
        EXPECT_EQ(r.status, 405) << method;
        EXPECT_EQ(r.header("Allow").value_or(""), "POST") << method;
        EXPECT_EQ(r.body, R"({"detail":"Method Not Allowed","code":"method_not_allowed","params":{}})")
            << method;
        const Reply page =
            velmora::test::http_request(e, method, "/mcp", {{"Origin", "https://evil.example"}});
        // The origin check also comes before the method check, so a page from elsewhere sees 403
        // and not 405.
        EXPECT_EQ(page.status, 403) << method;
        EXPECT_EQ(page.body, R"({"detail":"Forbidden origin","code":"forbidden_origin","params":{}})")
            << method;
    }
}

// Listens on all interfaces, so a request from the peer does reach the server and the 403 comes
// from the route. On loopback the connection itself would fail and prove nothing.
class RemoteMcp : public McpServer {
protected:
    RemoteMcp() : McpServer("0.0.0.0") {}
    void SetUp() override {
        std::string why;
        peer_ = velmora::test::RemotePeer::shared(&why);
        // Skipping in SetUp keeps the test body from running, so the body can use peer_ without a
        // null check.
        if (!peer_) GTEST_SKIP() << why;
    }
    // Borrowed from RemotePeer::shared(); the fixture never deletes it.
    velmora::test::RemotePeer* peer_ = nullptr;
};

TEST_F(RemoteMcp, OnlyThisPcIsServed) {
    const Endpoint e{peer_->local_ip(), server_->port(), ""};
    // A valid ping, a body that is not JSON and a GET must all get the same 403. From this PC the
    // last two would give 400 and 405, so the check of who is calling comes before both parsing
    // and the method.
    const auto replies = peer_->run([&] {
        std::vector<Reply> out;
        out.push_back(velmora::test::http_request(e, "POST", "/mcp", {{"Content-Type", "application/json"}},
                                                  R"({"id":1,"method":"ping"})"));
        out.push_back(velmora::test::http_request(e, "POST", "/mcp", {}, "not json"));
        out.push_back(velmora::test::http_request(e, "GET", "/mcp"));
        return out;
    });
    for (const auto& r : replies) {
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body,
                  R"({"detail":"MCP is only open on this PC","code":"mcp_only_this_pc","params":{}})");
    }
}

}  // namespace
}  // namespace velmora::lora
