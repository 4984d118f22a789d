// The session: addresses, the access header, the two GET operations, start,
// stop and set_base_url.
#include "comfy/client/fixture.hpp"

#include "core/log.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <boost/asio/io_context.hpp>

namespace velmora::comfy::test {
namespace {

struct AddressCase {
    std::string_view name, base, expect_base, expect_ws_prefix;
};

// Needs no engine: the clients made here are never started, so the addresses come from the given
// text alone.
class Address : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Address, BaseAndSocketUrl) {
    asio::io_context io;
    net::HttpClient http(io.get_executor());
    ComfyClient client(http, io.get_executor(), std::string(GetParam().base));
    EXPECT_EQ(client.base_url(), GetParam().expect_base);
    EXPECT_EQ(client.ws_url(),
              std::string(GetParam().expect_ws_prefix) + "/ws?clientId=" + client.client_id());
}

INSTANTIATE_TEST_SUITE_P(
    Client, Address,
    ::testing::Values(AddressCase{"one_slash", "http://127.0.0.1:8188/", "http://127.0.0.1:8188",
                                  "ws://127.0.0.1:8188"},
                      AddressCase{"three_slashes", "http://h:1///", "http://h:1", "ws://h:1"},
                      AddressCase{"https_path", "https://h.example/engine", "https://h.example/engine",
                                  "wss://h.example/engine"},
                      AddressCase{"https_capitals", "HTTPS://h", "HTTPS://h", "ws://h"},
                      AddressCase{"no_scheme", "127.0.0.1:8188", "127.0.0.1:8188", "ws://127.0.0.1:8188"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ClientId, HexDigitsDifferingBetweenClients) {
    asio::io_context io;
    net::HttpClient http(io.get_executor());
    ComfyClient a(http, io.get_executor(), "http://h"), b(http, io.get_executor(), "http://h");
    EXPECT_EQ(a.client_id().size(), 32u);
    // npos means that no character outside the set was found, so the id consists of lower-case hex
    // digits alone. It can stand in a query string without escaping.
    EXPECT_EQ(a.client_id().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.client_id(), b.client_id());
}

using Session = EngineTest;

TEST_F(Session, RequestsBeforeStartFailAsUsageErrorsAndSendNothing) {
    // make_client only builds the client. Starting it is left to the test, unlike with
    // online_client.
    ComfyClient& c = make_client();
    EXPECT_THROW(run(c.get_json("/object_info")), std::logic_error);
    EXPECT_THROW(run(c.upload_image("x", "a.png")), std::logic_error);
    EXPECT_THROW(run(c.queue_prompt(txt2img())), std::logic_error);
    // The error is raised before anything goes out, so a misuse cannot leave a half-done request
    // at the engine. logic_error sets it apart from ComfyError, which reports what an engine
    // answered.
    EXPECT_TRUE(engine_.calls().empty());
}

TEST_F(Session, RequestsAfterStopFail) {
    ComfyClient& c = online_client();
    run(c.stop());
    EXPECT_THROW(run(c.get_json("/object_info")), std::logic_error);
}

struct StatusCase {
    std::string_view name;
    int status;
};

class GetStatus : public EngineTest, public ::testing::WithParamInterface<StatusCase> {};

// Even 201 and 204, which HTTP counts as success, are errors here. The two GET operations accept
// nothing but 200.
TEST_P(GetStatus, OnlyTwoHundredCounts) {
    ComfyClient& c = make_client();
    // There is no wait for the connection: requests work from start() on, whether or not the event
    // socket is up yet.
    c.start();
    engine_.set_answer("GET", "/object_info", {GetParam().status, "{}"});
    try {
        // The parameter is there to show that the error names the path without its query.
        run(c.get_json("/object_info", {{"a", "1"}}));
        FAIL() << "no ComfyError";
    } catch (const ComfyError& e) {
        EXPECT_STREQ(e.what(), ("GET /object_info -> HTTP " + std::to_string(GetParam().status)).c_str());
        // The body was valid JSON, "{}", and yet the details stay null: for a GET the status line
        // is all that is reported.
        EXPECT_TRUE(e.details().is_null());
    }
    EXPECT_THROW(run(c.get_bytes("/object_info")), ComfyError);
}

INSTANTIATE_TEST_SUITE_P(Client, GetStatus,
                         ::testing::Values(StatusCase{"created", 201}, StatusCase{"no_content", 204},
                                           StatusCase{"not_modified", 304}, StatusCase{"server_error", 500}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Session, GetJsonReadsBodiesWhateverTheirType) {
    ComfyClient& c = make_client();
    c.start();
    // A body of nothing but white space reads as null, whereas "<html>" is a parse error. The
    // content type decides neither.
    engine_.set_answer("GET", "/empty", {200, " \n", "text/plain"});
    engine_.set_answer("GET", "/html", {200, "<html>", "text/html"});
    // The byte E9 is "é" in ISO-8859-1. The charset of the header is honoured, so the string comes
    // out as the UTF-8 pair C3 A9.
    engine_.set_answer("GET", "/latin", {200, "\"caf\xe9\"", "text/plain; charset=ISO-8859-1"});
    engine_.set_answer("GET", "/list", {200, "[1, \"a\"]", "text/plain"});
    EXPECT_TRUE(run(c.get_json("/empty")).is_null());
    EXPECT_THROW(run(c.get_json("/html")), JsonError);
    EXPECT_EQ(run(c.get_json("/latin")), Json("caf\xc3\xa9"));
    EXPECT_EQ(run(c.get_json("/list")), parse("[1, \"a\"]"));
    EXPECT_EQ(run(c.get_bytes("/html")), "<html>");
}

TEST_F(Session, QueryOnlyWhenThereAreParameters) {
    ComfyClient& c = make_client();
    c.start();
    run(c.get_json("/embeddings"));
    // Names and values are both percent-encoded: the space becomes %20, "/" becomes %2F and "&"
    // becomes %26. Left bare, the "&" would split the value into two parameters.
    run(c.get_json("/embeddings", {{"a b", "x/y&z"}}));
    // The first target has no "?" at all, not even an empty query.
    EXPECT_EQ(targets_of("/embeddings"),
              (std::vector<std::string>{"/embeddings", "/embeddings?a%20b=x%2Fy%26z"}));
}

TEST_F(Session, TokenGoesOnEveryRequestAndTheSocketHandshake) {
    standin::EngineStandin& guarded = other_engine("s3cret");
    ComfyClient& c = make_client("s3cret", fast(), guarded.url());
    c.start();
    // Wait until the connection is up, so that the engine has recorded the handshake examined
    // below.
    run(log_.wait_connections(1));
    run(c.get_json("/object_info"));
    EXPECT_EQ(guarded.calls().back().header("X-Velmora-Internal"), "s3cret");
    // ASSERT, because front() on an empty list would be undefined.
    ASSERT_FALSE(guarded.sockets_opened().empty());
    EXPECT_EQ(guarded.sockets_opened().front().token, "s3cret");
}

// An address of this machine that is not a loopback one; none when it has
// no such interface.
std::optional<std::string> lan_address() {
    ifaddrs* list = nullptr;
    // A failed lookup counts as having no such address, and the test that asks is skipped.
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    // Stops at the first match. `found` holds a copy of the text, so it stays valid after the list
    // has been freed.
    for (ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
        // An interface may have no address, in which case ifa_addr is null. Only IPv4 entries may
        // be cast to sockaddr_in below.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text).rfind("127.", 0) != 0) found = text;
    }
    ::freeifaddrs(list);
    return found;
}

TEST_F(Session, TheTokenGoesOnlyToALoopbackAddress) {
    const auto lan = lan_address();
    if (!lan) GTEST_SKIP() << "no non-loopback interface";
    standin::EngineStandin wide(io_.get_executor());
    wide.start(0, "0.0.0.0");
    const std::string port = wide.url().substr(wide.url().rfind(':') + 1);
    for (const auto& [base, sent] : std::vector<std::pair<std::string, bool>>{
             {"http://localhost:" + port, true}, {"http://127.0.0.1:" + port, true}, {"http://" + *lan + ":" + port, false}}) {
        ComfyClient& c = make_client("s3cret", fast(), base);
        c.start();
        run(c.get_json("/embeddings"));
        // The request itself succeeds in all three cases. Only the header is left out for the LAN
        // address.
        EXPECT_EQ(wide.calls().back().header("X-Velmora-Internal").has_value(), sent) << base;
        run(c.stop());
    }
    // `wide` is local to the test while io_ belongs to the fixture, so it is stopped before it
    // goes out of scope.
    run(wide.stop());
}

TEST_F(Session, NoHeaderWithoutTokenAndATokenSetAfterStartReachesNothing) {
    // Searches backwards by target, because a started client also sends requests of its own, such
    // as the one for the system stats, and the last call need not be the test's. The result is
    // dereferenced unchecked, so call this only after a request for /embeddings. It returns a copy
    // of the call.
    const auto last_embeddings_call = [&] {
        const auto& calls = engine_.calls();
        return *std::find_if(calls.rbegin(), calls.rend(), [](const auto& call) {
            return call.target == "/embeddings";
        });
    };
    ComfyClient& none = make_client(std::string());
    none.start();
    run(none.get_json("/embeddings"));
    EXPECT_FALSE(last_embeddings_call().header("X-Velmora-Internal"));

    ComfyClient& late = make_client();
    late.start();
    // The token counts as it stood at start(). Setting it on a running client does not change the
    // requests that follow.
    late.set_internal_token("late");
    run(late.get_json("/embeddings"));
    EXPECT_FALSE(last_embeddings_call().header("X-Velmora-Internal"));
}

TEST_F(Session, StopWhileOnlineReportsOfflineBeforeReturning) {
    ComfyClient& c = online_client();
    run(c.stop());
    // There is no wait between stop() and this check, so the offline report must have reached the
    // listeners by the time stop() returned.
    EXPECT_EQ(log_.connections(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(c.online());
}

TEST_F(Session, StopWhileOfflineEmitsNothing) {
    ComfyClient& c = make_client(std::nullopt, fast(), "http://127.0.0.1:1");
    c.start();
    // Time for connection attempts to fail. Failed attempts are not reported: a listener hears
    // "connection" when the state changes, and here it was offline all along.
    run(net::sleep_for(100ms));
    run(c.stop());
    EXPECT_TRUE(log_.connections().empty());
}

TEST_F(Session, SetBaseUrlReconnectsToTheNewEngineWithTheSameClientId) {
    ComfyClient& c = online_client();
    standin::EngineStandin& other = other_engine();
    const std::string id = c.client_id();
    // The added slash must be gone again in base_url(), as it is for an address given to the
    // constructor.
    run(c.set_base_url(other.url() + "/"));
    // The old connection's offline report comes before set_base_url returns.
    EXPECT_EQ(log_.connections(), (std::vector<bool>{true, false}));
    // The three reports are online at the old engine, offline, and online at the new one.
    run(log_.wait_connections(3));
    EXPECT_TRUE(c.online());
    EXPECT_EQ(c.base_url(), other.url());
    EXPECT_EQ(c.client_id(), id);
    ASSERT_EQ(other.sockets_opened().size(), 1u);
    EXPECT_EQ(other.sockets_opened()[0].client_id, id);
}

TEST_F(Session, SetBaseUrlWithTheSameUrlStillReconnectsAndEmptiesTheCaches) {
    ComfyClient& c = online_client();
    const auto before = run(c.object_info());
    // An unchanged address is no shortcut: the call still drops the connection and opens a new
    // one.
    run(c.set_base_url(c.base_url()));
    run(log_.wait_connections(3));
    EXPECT_EQ(log_.connections(), (std::vector<bool>{true, false, true}));
    EXPECT_NE(run(c.object_info()), before);
    // One read before the change and one after it. A cache that survived would leave the count at
    // 1.
    EXPECT_EQ(engine_.count_calls("GET", "/object_info"), 2u);
}

TEST_F(Session, ListenerAddedTwiceIsCalledTwice) {
    ComfyClient& c = make_client();
    // make_client has already registered this log, so this is its second registration. The one
    // connection is then reported twice, as {true, true}.
    c.add_listener(log_.listener());
    c.start();
    run(log_.wait_connections(2));
    EXPECT_EQ(log_.connections(), (std::vector<bool>{true, true}));
}

// Keeps a copy of every record, so that the log can be searched after the client has stopped.
class CaptureLog : public LogHandler {
public:
    void emit(const LogRecord& record) override { records.push_back(record); }
    std::vector<LogRecord> records;
};

TEST_F(Session, FailingListenerIsLoggedAndTheNextStillCalled) {
    auto capture = std::make_shared<CaptureLog>();
    add_log_handler("velmora.comfy.client", capture);
    ComfyClient& c = make_client();
    EventLog second;
    // Added before `second`, so its exception comes first. That `second` hears the event at all
    // shows that the dispatch goes on past a listener that throws.
    c.add_listener([](const std::optional<std::string>& event, const Json&) -> asio::awaitable<void> {
        if (event == "connection") throw std::runtime_error("listener broke");
        co_return;
    });
    c.add_listener(second.listener());
    c.start();
    run(second.wait_for([&] { return second.count("connection") == 1; }));
    // `second` is a local that the client's listener writes to, so the client is stopped before it
    // goes away. The stop also supplies the offline report checked at the end.
    run(c.stop());
    // The handler was added to a named logger and not to this client, so it would otherwise go on
    // collecting records from later tests.
    remove_log_handler(capture);
    bool logged = false;
    for (const auto& r : capture->records)
        logged =
            logged || (r.level == LogLevel::ERROR && r.message.starts_with("Listener failed on connection"));
    EXPECT_TRUE(logged);
    EXPECT_EQ(second.connections(), (std::vector<bool>{true, false}));
}

TEST_F(Session, RemovedListenerHearsNothingMore) {
    ComfyClient& c = make_client();
    EventLog other;
    const auto id = c.add_listener(other.listener());
    c.remove_listener(id);
    c.start();
    // The fixture's own log has heard the connection, so an event was certainly sent. Without this
    // wait an empty `other` would prove nothing.
    run(log_.wait_connections(1));
    EXPECT_TRUE(other.seen.empty());
}

}  // namespace
}  // namespace velmora::comfy::test
