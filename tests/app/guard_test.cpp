// The request guard: its decision as a table, and the middleware over real
// connections, from this PC and from a client that is not on it.
#include "app/guard.hpp"

#include "pairing/lan_addresses.hpp"
#include "pairing/pairing.hpp"
#include "pairing/remote_peer.hpp"
#include "pairing/wire.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

using test::Endpoint;
using test::Reply;

// A raw Host value and the name expected from it. An empty host is the answer for a missing value
// and for a malformed one alike, so a caller cannot tell the two apart.
struct HostCase {
    std::string_view name;
    std::optional<std::string_view> raw;
    std::string host;
};
class ExtractHostname : public ::testing::TestWithParam<HostCase> {};
TEST_P(ExtractHostname, Parses) {
    EXPECT_EQ(_extract_hostname(GetParam().raw), GetParam().host);
}
// The result is lower-cased and loses outer blanks, brackets and port. A port must be digits but
// has no range check, so localhost:99999 still gives localhost. Text in brackets must be an IP
// address. Without brackets, several colons are accepted only for an address: ::1 is kept whole,
// while a:b:c gives the empty string.
INSTANTIATE_TEST_SUITE_P(
    Guard, ExtractHostname,
    ::testing::Values(
        HostCase{"name_port", "localhost:7777", "localhost"}, HostCase{"upper", "LOCALHOST", "localhost"},
        HostCase{"blanks_around", "  127.0.0.1:7777 ", "127.0.0.1"},
        HostCase{"v6_bracket_port", "[::1]:7777", "::1"}, HostCase{"v6_bracket", "[::1]", "::1"},
        HostCase{"v6_bare", "::1", "::1"}, HostCase{"v6_zone", "fe80::1%eth0", "fe80::1%eth0"},
        HostCase{"v6_zone_bracket", "[fe80::1%eth0]:80", "fe80::1%eth0"},
        HostCase{"port_not_range_tested", "localhost:99999", "localhost"},
        HostCase{"missing", std::nullopt, ""}, HostCase{"empty", "", ""},
        HostCase{"unclosed_bracket", "[::1", ""}, HostCase{"after_bracket", "[::1]x", ""},
        HostCase{"bracket_colon_only", "[::1]:", ""}, HostCase{"bracket_bad_port", "[::1]:80a", ""},
        HostCase{"bracket_not_ip", "[example]:80", ""}, HostCase{"colon_only", "localhost:", ""},
        HostCase{"port_letters", "localhost:abc", ""}, HostCase{"two_colons", "a:b:c", ""},
        HostCase{"userinfo", "user@localhost", ""}, HostCase{"inner_blank", "local host", ""},
        HostCase{"slash", "localhost/x", ""}, HostCase{"backslash", "localhost\\x", ""},
        HostCase{"lan_address", "192.168.1.20:7777", "192.168.1.20"}),
    [](const auto& i) { return std::string(i.param.name); });

const std::vector<std::string> LAN = {"192.168.1.20"};
// The decision cases hold a string_view into this string, so it has to outlive them; a temporary
// would leave the view dangling.
const std::string GOOD_TOKEN = "good-token";

// The pairing check handed to guard_decision: a local address passes without a cookie, anything
// else needs the exact token. Despite its name, host receives the peer's address and not the Host
// header. The case no_peer shows it, expecting pair although its Host is localhost.
bool allowed(std::optional<std::string_view> host, std::optional<std::string_view> cookie) {
    return pairing::is_local(host) || (cookie && *cookie == GOOD_TOKEN);
}

// One request as the guard sees it. An empty optional means that the header or the peer address is
// absent, which differs from an empty string: a POST without Origin is allowed, while one with
// Origin "" is refused.
struct DecisionCase {
    std::string_view name;
    std::string method;
    // Pairing is asked for only below "/api/", compared with case, so "/api" and "/API/status"
    // pass as pages. The exact paths "/api/pair" and "/api/pair/status" are exempt, because an
    // unpaired device needs them to pair; "/api/pair/" is not.
    std::string path;
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    // The address the connection comes from. When it is unknown the request counts as not local
    // and needs the cookie.
    std::optional<std::string_view> peer;
    std::optional<std::string_view> cookie;
    GuardDecision expected;
};
class Decision : public ::testing::TestWithParam<DecisionCase> {};
// Exercises the decision alone, with the address list and the pairing check passed in, so no
// socket or stored pairing state is involved.
TEST_P(Decision, Decides) {
    const auto& c = GetParam();
    EXPECT_EQ(guard_decision({c.method, c.path, c.host, c.origin, c.peer, c.cookie}, LAN, allowed),
              c.expected);
}
constexpr auto ALLOW = GuardDecision::allow;
constexpr auto HOST = GuardDecision::forbidden_host;
constexpr auto ORIGIN = GuardDecision::forbidden_origin;
constexpr auto PAIR = GuardDecision::pair;
const char* const LOCAL = "127.0.0.1";
// Deliberately absent from LAN: that list limits which Host names are served, not which peers may
// connect.
const char* const TABLET = "192.168.1.33";
// The groups follow the order of the rules: host, then origin, then pairing, and the first refusal
// decides. host_before_origin breaks both of the first two rules and must report the host. In the
// pairing group, this_pc_by_lan_address shows that only loopback peers skip the cookie; the PC's
// own LAN address does not count as local.
INSTANTIATE_TEST_SUITE_P(
    Guard, Decision,
    ::testing::Values(
        // Host rule.
        DecisionCase{"loopback_name", "GET", "/api/status", "localhost:7777", {}, LOCAL, {}, ALLOW},
        DecisionCase{"lan_address", "GET", "/", "192.168.1.20:7777", {}, TABLET, {}, ALLOW},
        DecisionCase{"v6_loopback", "GET", "/", "[::1]:7777", {}, "::1", {}, ALLOW},
        DecisionCase{"other_machine", "GET", "/", "192.168.1.21:7777", {}, LOCAL, {}, HOST},
        DecisionCase{"domain_name", "GET", "/", "evil.example", {}, LOCAL, {}, HOST},
        DecisionCase{"any_address", "GET", "/", "0.0.0.0:7777", {}, LOCAL, {}, HOST},
        DecisionCase{"other_127", "GET", "/", "127.0.0.2", {}, LOCAL, {}, HOST},
        DecisionCase{"mapped_v6", "GET", "/", "[::ffff:127.0.0.1]", {}, LOCAL, {}, HOST},
        DecisionCase{"no_host", "GET", "/", {}, {}, LOCAL, {}, HOST},
        DecisionCase{"userinfo", "GET", "/", "a@localhost", {}, LOCAL, {}, HOST},
        DecisionCase{
            "host_before_origin", "POST", "/x", "evil.example", "http://evil.example", LOCAL, {}, HOST},
        // Origin rule.
        DecisionCase{"origin_other_port",
                     "POST",
                     "/api/x",
                     "localhost:7777",
                     "http://localhost:5173",
                     LOCAL,
                     {},
                     ALLOW},
        DecisionCase{
            "origin_https", "PUT", "/api/x", "localhost:7777", "https://LOCALHOST", LOCAL, {}, ALLOW},
        DecisionCase{"origin_other_name",
                     "POST",
                     "/api/x",
                     "localhost:7777",
                     "http://127.0.0.1:7777",
                     LOCAL,
                     {},
                     ORIGIN},
        DecisionCase{"origin_null", "DELETE", "/api/x", "localhost", "null", LOCAL, {}, ORIGIN},
        DecisionCase{"origin_empty", "PATCH", "/api/x", "localhost", "", LOCAL, {}, ORIGIN},
        DecisionCase{"origin_file", "POST", "/api/x", "localhost", "file://", LOCAL, {}, ORIGIN},
        DecisionCase{
            "origin_extension", "POST", "/api/x", "localhost", "chrome-extension://abc", LOCAL, {}, ORIGIN},
        DecisionCase{"origin_ftp", "POST", "/api/x", "localhost", "ftp://localhost", LOCAL, {}, ORIGIN},
        DecisionCase{
            "origin_userinfo", "POST", "/api/x", "localhost", "http://evil@localhost", LOCAL, {}, ALLOW},
        DecisionCase{"origin_v6", "POST", "/api/x", "[::1]:7777", "http://[::1]:5173", LOCAL, {}, ALLOW},
        DecisionCase{"origin_unclosed_bracket", "POST", "/api/x", "[::1]", "http://[::1", LOCAL, {}, ORIGIN},
        DecisionCase{
            "origin_stray_bracket", "POST", "/api/x", "localhost", "http://localhost]", LOCAL, {}, ORIGIN},
        DecisionCase{
            "origin_on_get_ignored", "GET", "/api/x", "localhost", "http://evil.example", LOCAL, {}, ALLOW},
        DecisionCase{
            "origin_on_head_ignored", "HEAD", "/", "localhost", "http://evil.example", LOCAL, {}, ALLOW},
        DecisionCase{"origin_on_options_ignored",
                     "OPTIONS",
                     "/",
                     "localhost",
                     "http://evil.example",
                     LOCAL,
                     {},
                     ALLOW},
        DecisionCase{"post_without_origin", "POST", "/api/x", "localhost", {}, LOCAL, {}, ALLOW},
        // Pairing rule.
        DecisionCase{"tablet_api", "GET", "/api/status", "192.168.1.20", {}, TABLET, {}, PAIR},
        DecisionCase{"tablet_api_bad_cookie", "GET", "/api/status", "192.168.1.20", {}, TABLET, "old", PAIR},
        DecisionCase{
            "tablet_api_cookie", "GET", "/api/status", "192.168.1.20", {}, TABLET, GOOD_TOKEN, ALLOW},
        DecisionCase{"tablet_pair_status", "GET", "/api/pair/status", "192.168.1.20", {}, TABLET, {}, ALLOW},
        DecisionCase{"tablet_pair", "POST", "/api/pair", "192.168.1.20", {}, TABLET, {}, ALLOW},
        DecisionCase{"tablet_pair_info", "GET", "/api/pair/info", "192.168.1.20", {}, TABLET, {}, PAIR},
        DecisionCase{"tablet_pair_slash", "GET", "/api/pair/", "192.168.1.20", {}, TABLET, {}, PAIR},
        DecisionCase{"tablet_page", "GET", "/", "192.168.1.20", {}, TABLET, {}, ALLOW},
        DecisionCase{"tablet_asset", "GET", "/assets/app.js", "192.168.1.20", {}, TABLET, {}, ALLOW},
        DecisionCase{"tablet_api_no_slash", "GET", "/api", "192.168.1.20", {}, TABLET, {}, ALLOW},
        DecisionCase{"tablet_api_capitals", "GET", "/API/status", "192.168.1.20", {}, TABLET, {}, ALLOW},
        DecisionCase{"no_peer", "GET", "/api/status", "localhost", {}, {}, {}, PAIR},
        DecisionCase{
            "this_pc_by_lan_address", "GET", "/api/status", "192.168.1.20", {}, "192.168.1.20", {}, PAIR},
        DecisionCase{"this_pc_v6", "GET", "/api/status", "localhost", {}, "::1", {}, ALLOW}),
    [](const auto& i) { return std::string(i.param.name); });

// --- the middleware over real connections -----------------------------------

class GuardServer : public ::testing::Test {
protected:
    // Builds a complete server for each test: the guard first, then three routes whose bodies
    // differ, so a reply's body tells which handler ran. The default listens on loopback only;
    // tests that connect through a LAN address pass 0.0.0.0.
    explicit GuardServer(std::string listen = "127.0.0.1", bool nobody_paired = false)
        : pairing_(dir_.path()) {
        GuardDeps deps;
        if (nobody_paired)
            deps.allowed = [](auto, auto) { return false; };
        else
            deps.allowed = [this](auto host, auto cookie) { return pairing_.allowed(host, cookie); };
        deps.lan_ips = [] { return pairing::lan_ips(); };
        router_.use(make_lan_guard(std::move(deps)));
        router_.get("/api/status", [](net::Request&) -> asio::awaitable<net::Response> {
            co_return net::Response::text("reached");
        });
        router_.post("/api/pair", [](net::Request&) -> asio::awaitable<net::Response> {
            co_return net::Response::text("pair route");
        });
        // Catches every other GET, so a path the guard does not take for an API path shows up as
        // 200 "ui" instead of a 404.
        router_.get("/{path:path}", [](net::Request&) -> asio::awaitable<net::Response> {
            co_return net::Response::text("ui");
        });
        // Started last, once the guard and the routes are in place, since requests may arrive as
        // soon as it listens. The optional makes this delay possible.
        server_.emplace(router_, listen);
    }
    // The order of these members matters. pairing_ keeps its data in dir_, the guard calls into
    // pairing_, and the server uses router_. Destruction runs in reverse, so server_ goes first,
    // while everything its handlers use still exists.
    velmora::testing::TempDir dir_;
    pairing::Pairing pairing_;
    net::Router router_;
    std::optional<test::LoopServer> server_;
};

// Every request is refused the API as if from an unpaired device, so any
// spelling of an API path that reached the route would show.
class UnpairedGuardServer : public GuardServer {
protected:
    UnpairedGuardServer() : GuardServer("127.0.0.1", true) {}
};

// The target goes into the request line in the spelling given, and the reply must match in both
// status and body.
struct SpellingCase {
    std::string_view name;
    std::string target;
    int status;
    std::string body;
};
// The fixture already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class PathSpelling : public UnpairedGuardServer, public ::testing::WithParamInterface<SpellingCase> {};
TEST_P(PathSpelling, NeverReachesTheApiRoute) {
    const Reply r = test::http_request({"127.0.0.1", server_->port(), ""}, "GET", GetParam().target);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.body, GetParam().body);
}
// The path is percent-decoded before the check, so %2F and %61 still lead to 401. Double slashes
// and dot segments are not folded: those paths do not begin with "/api/", and the router, seeing
// the same text, sends them to the catch-all. The query takes no part, so naming the exempt
// /api/pair there does not help. No row expects "reached".
INSTANTIATE_TEST_SUITE_P(
    Guard, PathSpelling,
    ::testing::Values(SpellingCase{"plain", "/api/status", 401,
                                   R"({"detail":"pair","code":"pairing_required","params":{}})"},
                      SpellingCase{"encoded_slash", "/api%2Fstatus", 401,
                                   R"({"detail":"pair","code":"pairing_required","params":{}})"},
                      SpellingCase{"encoded_letters", "/%61pi/status", 401,
                                   R"({"detail":"pair","code":"pairing_required","params":{}})"},
                      SpellingCase{"double_slash", "//api/status", 200, "ui"},
                      SpellingCase{"dot_segment", "/x/../api/status", 200, "ui"},
                      SpellingCase{"trailing_slash", "/api/status/", 401,
                                   R"({"detail":"pair","code":"pairing_required","params":{}})"},
                      SpellingCase{"query", "/api/status?x=/api/pair", 401,
                                   R"({"detail":"pair","code":"pairing_required","params":{}})"},
                      SpellingCase{"capitals", "/API/status", 200, "ui"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(GuardServer, RefusalsAreJsonAndComeBeforeRouting) {
    const Endpoint e{"127.0.0.1", server_->port(), ""};
    // The catch-all would answer this path with "ui"; the 403 shows that the guard runs ahead of
    // it.
    const Reply host = test::http_request(e, "GET", "/nowhere", {{"Host", "evil.example"}});
    EXPECT_EQ(host.status, 403);
    EXPECT_EQ(host.body, R"({"detail":"Forbidden host","code":"forbidden_host","params":{}})");
    EXPECT_EQ(host.header("content-type").value_or(""), "application/json");
    // /api/pair is exempt from pairing but not from the origin rule, so the handler's "pair route"
    // must not appear.
    const Reply origin = test::http_request(e, "POST", "/api/pair",
                                            {{"Host", "localhost"}, {"Origin", "http://evil.example"}});
    EXPECT_EQ(origin.status, 403);
    EXPECT_EQ(origin.body, R"({"detail":"Forbidden origin","code":"forbidden_origin","params":{}})");
    // The port in Host is not compared with the one the server listens on: localhost:1 is
    // accepted.
    EXPECT_EQ(test::http_request(e, "GET", "/api/status", {{"Host", "localhost:1"}}).body, "reached");
}

// Listens on all interfaces, because the peer reaches the server through a LAN address that a
// loopback listener would not answer.
class RemoteGuardServer : public GuardServer {
protected:
    RemoteGuardServer() : GuardServer("0.0.0.0") {}
    // Skipping here keeps the test body from running, so the tests may use peer_ without a null
    // check.
    void SetUp() override {
        std::string why;
        peer_ = test::RemotePeer::shared(&why);
        if (!peer_) GTEST_SKIP() << why;
    }
    // Borrowed from RemotePeer::shared(), not owned by the fixture.
    test::RemotePeer* peer_ = nullptr;
};

TEST_F(RemoteGuardServer, AnUnpairedDeviceGetsThePagesButNotTheApi) {
    const Endpoint e{peer_->local_ip(), server_->port(), ""};
    // The token is fetched through the server's call(), not read from pairing_ directly, because
    // the running server uses the same object for its checks.
    const std::string cookie = "velmora_pair=" + server_->call([this] { return pairing_.token(); });
    // The requests are made inside run(), from the peer's side, and the checks follow once it has
    // returned. The checks go by index, so a request added in the middle shifts all the numbers
    // after it.
    const auto replies = peer_->run([&] {
        std::vector<Reply> out;
        out.push_back(test::http_request(e, "GET", "/api/status"));
        // Each of the three headers claims a loopback client. If the guard believed one of them,
        // the request would count as local and get "reached".
        out.push_back(test::http_request(
            e, "GET", "/api/status",
            {{"X-Forwarded-For", "127.0.0.1"}, {"X-Real-IP", "127.0.0.1"}, {"Forwarded", "for=127.0.0.1"}}));
        out.push_back(test::http_request(e, "GET", "/"));
        out.push_back(test::http_request(e, "POST", "/api/pair"));
        // Repeats the first request with only the cookie added, so the change from 401 to
        // "reached" comes from the token.
        out.push_back(test::http_request(e, "GET", "/api/status", {{"Cookie", cookie}}));
        out.push_back(test::http_request(e, "GET", "/", {{"Host", "localhost"}}));
        return out;
    });
    EXPECT_EQ(replies[0].status, 401);
    EXPECT_EQ(replies[0].body, R"({"detail":"pair","code":"pairing_required","params":{}})");
    EXPECT_EQ(replies[1].status, 401) << "a forwarded-address header was honoured";
    EXPECT_EQ(replies[2].body, "ui");
    EXPECT_EQ(replies[3].body, "pair route");
    EXPECT_EQ(replies[4].body, "reached");
    EXPECT_EQ(replies[5].body, "ui");  // a loopback Host name is a host name, not the peer
}

// The PC calling its own LAN address appears to the server under that address, not as loopback, so
// without a cookie it gets the same 401 as a foreign device.
TEST_F(RemoteGuardServer, ThisPcThroughItsLanAddressNeedsTheCookieToo) {
    const Endpoint self{peer_->local_ip(), server_->port(), peer_->local_ip()};
    const Reply r = test::http_request(self, "GET", "/api/status");
    EXPECT_EQ(r.status, 401);
}

}  // namespace
}  // namespace velmora::app
