// The event socket /api/ws over real connections: the handshake's Host,
// Origin and pairing refusals, the greeting, the project reports and the
// tablet-sync events, which only clients on other devices cause.
#include "app/ws_route.hpp"
#include "app/events.hpp"
#include "event_document.hpp"

#include "pairing/lan_addresses.hpp"
#include "pairing/pairing.hpp"
#include "pairing/remote_peer.hpp"
#include "pairing/wire.hpp"
#include "support/schema_check.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace velmora::app {
namespace {

// The test helpers' namespace; velmora::app::test (the application's test
// fixtures) would hide it otherwise.
namespace test = velmora::test;
using test::Endpoint;
using test::WsPeer;

// The fixture registers the socket route on a router, wires it to a hub and a pairing store of its
// own, and serves it from a LoopServer that WsPeer clients reach over real sockets. While the
// server runs, the tests reach the hub through server_->call, not directly. To prove that nothing
// was sent, a test broadcasts a named mark and expects it as the client's next message.
// RemoteWsRoute reuses all this on a wider listening address, with a client that does not count as
// this PC.
class WsRoute : public ::testing::Test {
protected:
    explicit WsRoute(std::string listen = "127.0.0.1") : pairing_(dir_.path()) {
        register_ws_route(
            router_, WsEventsDeps{.hub = hub_,
                                  .allowed =
                                      [this](auto host, auto cookie) {
                                          // The flag overrules the pairing store, so even a client
                                          // on this PC, which the store lets in without a cookie,
                                          // can be turned away.
                                          return !nobody_paired_ && pairing_.allowed(host, cookie);
                                      },
                                  .lan_ips = [] { return pairing::lan_ips(); },
                                  .status =
                                      [] {
                                          // Status and jobs are constant, which lets the greeting
                                          // be compared as one exact string.
                                          return Json(JsonObject{{"comfy", JsonObject{{"online", false}}}});
                                      },
                                  .jobs =
                                      [] {
                                          return Json(JsonArray{JsonObject{{"id", "j1"}}});
                                      }});
        // Built only after the route is registered, which is why server_ is an optional and not
        // constructed with the other members.
        server_.emplace(router_, listen);
    }

    Endpoint local() { return {"127.0.0.1", server_->port(), ""}; }
    std::unique_ptr<WsPeer> open(test::Fields headers = {}) {
        return std::make_unique<WsPeer>(local(), "/api/ws", std::move(headers));
    }
    std::size_t clients() {
        return server_->call([this] { return hub_.client_count(); });
    }
    // A marker broadcast to everyone: what a client reads before it is what
    // it was sent in between.
    void mark(const std::string& name) {
        server_->call([&] {
            hub_.broadcast(JsonObject{{"type", "mark"}, {"name", name}});
            return 0;
        });
    }
    // The next message, checked against the event channel's description
    // (the greeting of this fixture carries a stand-in status, so it is not).
    static std::string event(WsPeer& p) {
        const auto text = p.read();
        // A closed or silent socket becomes a visible text, so the caller's comparison fails with
        // a message instead of reading an empty optional.
        if (!text) return "(none)";
        EXPECT_TRUE(test::is_sent_message(test::event_document(), parse(*text)));
        return *text;
    }
    // A mark also carries its name, so {"type":"mark","name":"m"} gives "mark:m", while a greeting
    // gives just "hello".
    static std::string next_type(WsPeer& p) {
        const Json m = p.read_json();
        return m.at("type") == "mark" ? "mark:" + std::string(m.at("name").as_string())
                                      : std::string(m.at("type").as_string());
    }

    // The order of these members matters. pairing_ is built from the path of dir_, and server_
    // stands last so that it is destroyed first, while the router, hub and pairing store its route
    // refers to still exist.
    velmora::testing::TempDir dir_;
    pairing::Pairing pairing_;
    EventHub hub_;
    bool nobody_paired_ = false;  // set before clients connect
    net::Router router_;
    std::optional<test::LoopServer> server_;
};

struct RefusalCase {
    std::string_view name;
    test::Fields headers;
    std::string body;
};
class HandshakeRefusal : public WsRoute, public ::testing::WithParamInterface<RefusalCase> {};
TEST_P(HandshakeRefusal, AnswersTheGuardsRefusal) {
    auto p = open(GetParam().headers);
    // The refusal comes before the upgrade, as a plain HTTP 403 with a JSON body, so no socket
    // opens and the hub counts no client.
    EXPECT_FALSE(p->open());
    EXPECT_EQ(p->refused().status, 403);
    EXPECT_EQ(p->refused().body, GetParam().body);
    EXPECT_EQ(clients(), 0u);
}
INSTANTIATE_TEST_SUITE_P(
    Ws, HandshakeRefusal,
    ::testing::Values(RefusalCase{"foreign_host",
                                  {{"Host", "evil.example"}},
                                  R"({"detail":"Forbidden host","code":"forbidden_host","params":{}})"},
                      RefusalCase{"userinfo_host",
                                  {{"Host", "x@localhost"}},
                                  R"({"detail":"Forbidden host","code":"forbidden_host","params":{}})"},
                      RefusalCase{"other_site",
                                  {{"Host", "localhost:7777"}, {"Origin", "http://evil.example"}},
                                  R"({"detail":"Forbidden origin","code":"forbidden_origin","params":{}})"},
                      RefusalCase{"other_loopback_name",
                                  {{"Host", "localhost:7777"}, {"Origin", "http://127.0.0.1:7777"}},
                                  R"({"detail":"Forbidden origin","code":"forbidden_origin","params":{}})"},
                      RefusalCase{"origin_scheme",
                                  {{"Host", "localhost"}, {"Origin", "file://"}},
                                  R"({"detail":"Forbidden origin","code":"forbidden_origin","params":{}})"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(WsRoute, AClientOnThisPcIsGreetedFirst) {
    // The ports 7777 and 5173 differ and the client is still accepted, so a page from another
    // local port may connect as long as the host name matches.
    auto p = open({{"Host", "localhost:7777"}, {"Origin", "http://localhost:5173"}});
    ASSERT_TRUE(p->open());
    // The sync state says offline although a client is connected, because a client on this PC does
    // not count as a tablet.
    EXPECT_EQ(*p->read(), R"({"type":"hello","status":{"comfy":{"online":false}},"jobs":[{"id":"j1"}],)"
                          R"("ipadSync":{"online":false,"projects":[]}})");
    EXPECT_EQ(clients(), 1u);
    // The server notices the close in its own time, so the count is polled until it drops to zero.
    p->close();
    while (clients() != 0) std::this_thread::yield();
}

TEST_F(WsRoute, AnUnpairedClientIsClosedWith4401AndNeverRegistered) {
    nobody_paired_ = true;
    auto p = open();
    // Unlike a bad Host or Origin, missing pairing lets the handshake succeed; the refusal follows
    // as a close code, with no greeting before it.
    ASSERT_TRUE(p->open());
    EXPECT_EQ(p->read(), std::nullopt);
    EXPECT_EQ(p->close_code(), CLOSE_NOT_PAIRED);
    EXPECT_EQ(clients(), 0u);
}

TEST_F(WsRoute, ThisPcsProjectReportsAndOddFramesBroadcastNothing) {
    auto a = open();
    auto b = open();
    EXPECT_EQ(next_type(*a), "hello");
    EXPECT_EQ(next_type(*b), "hello");
    // A well-formed report, but from this PC, so it must not cause a sync event.
    a->write(R"({"type": "client-project", "projectId": "p1"})");
    a->write(R"( {"type": "client-project", "projectId": "p2"})");
    a->write(R"([1, 2])");
    a->write(R"({"type": "client-project")");
    a->write(R"({"type": "other"})");
    a->write("");
    // The second argument sends the frame as binary instead of text.
    a->write("binary", true);
    a->write(R"({"type": "client-project", "projectId": "p3"})");
    // Once the last frame is read, the project is p3 and the connection open.
    while (server_->call([this] { return dumps_compact(hub_.ipad_sync_state()); }) !=
           R"({"online":false,"projects":[]})")
        std::this_thread::yield();
    mark("m");
    // A client reads messages in the order they were broadcast, so a sync event sent before the
    // mark would show up here as "ipad-sync".
    EXPECT_EQ(next_type(*a), "mark:m");
    EXPECT_EQ(next_type(*b), "mark:m");
    // The departure of a client on this PC is not announced either: b's next message is the second
    // mark.
    a->close();
    mark("after");
    EXPECT_EQ(next_type(*b), "mark:after");
}

// --- a client that is not on this PC ---------------------------------------

class RemoteWsRoute : public WsRoute {
protected:
    // Listens on every interface, since the remote peer connects to local_ip() and not to
    // loopback.
    RemoteWsRoute() : WsRoute("0.0.0.0") {}
    void SetUp() override {
        // Without a remote peer these tests are skipped, with the reason in why, rather than
        // failed.
        std::string why;
        peer_ = test::RemotePeer::shared(&why);
        if (!peer_) GTEST_SKIP() << why;
    }
    std::unique_ptr<WsPeer> open_remote(test::Fields headers = {}) {
        const Endpoint e{peer_->local_ip(), server_->port(), ""};
        // Only the connecting runs inside peer_->run; later reads and writes are called on the
        // returned WsPeer directly.
        return peer_->run([&] { return std::make_unique<WsPeer>(e, "/api/ws", headers); });
    }
    test::Fields paired() {
        // Must be called while the server runs, because the current token is fetched through
        // server_->call.
        return {{"Cookie", "velmora_pair=" + server_->call([this] { return pairing_.token(); })}};
    }
    test::RemotePeer* peer_ = nullptr;
};

TEST_F(RemoteWsRoute, AnUnpairedDeviceIsRefusedWithoutASyncEvent) {
    // The client on this PC is the observer. Its greeting is read first so that the next message
    // can only be a later broadcast.
    auto here = open();
    EXPECT_EQ(next_type(*here), "hello");
    auto tablet = open_remote({{"Cookie", "velmora_pair=stale"}});
    ASSERT_TRUE(tablet->open());
    EXPECT_EQ(tablet->read(), std::nullopt);
    EXPECT_EQ(tablet->close_code(), CLOSE_NOT_PAIRED);
    mark("m");
    EXPECT_EQ(next_type(*here), "mark:m");
}

TEST_F(RemoteWsRoute, APairedTabletCausesSyncEventsForEveryone) {
    auto here = open();
    EXPECT_EQ(next_type(*here), "hello");
    auto tablet = open_remote(paired());
    ASSERT_TRUE(tablet->open());
    // The greeting already reports online, so the tablet is counted before its own greeting is put
    // together. It then receives the sync broadcast as well.
    const Json hello = tablet->read_json();
    EXPECT_EQ(hello.at("type"), "hello");
    EXPECT_EQ(dumps_compact(hello.at("ipadSync")), R"({"online":true,"projects":[]})");
    EXPECT_EQ(event(*tablet), R"({"type":"ipad-sync","online":true,"projects":[]})");
    EXPECT_EQ(event(*here), R"({"type":"ipad-sync","online":true,"projects":[]})");

    tablet->write(R"({"type": "client-project", "projectId": "p1"})");
    EXPECT_EQ(event(*here), R"({"type":"ipad-sync","online":true,"projects":["p1"]})");
    EXPECT_EQ(event(*tablet), R"({"type":"ipad-sync","online":true,"projects":["p1"]})");
    tablet->write(R"({"type": "client-project", "projectId": "  p1 "})");  // the same project
    tablet->write(R"( {"type": "client-project", "projectId": "p9"})");    // ignored
    tablet->write(R"({"type": "client-project"})");                        // clears it
    // The two frames before the clearing one must cause no event: "  p1 " trims to the project
    // already set, and the frame with a leading space is not taken as a report. Otherwise an event
    // still listing a project would be read here first.
    EXPECT_EQ(event(*here), R"({"type":"ipad-sync","online":true,"projects":[]})");
    EXPECT_EQ(event(*tablet), R"({"type":"ipad-sync","online":true,"projects":[]})");

    tablet->close();
    EXPECT_EQ(event(*here), R"({"type":"ipad-sync","online":false,"projects":[]})");
}

TEST_F(RemoteWsRoute, AStalledTabletIsCutOffAndEveryoneElseIsTold) {
    auto here = open();
    EXPECT_EQ(next_type(*here), "hello");
    auto tablet = open_remote(paired());
    ASSERT_TRUE(tablet->open());
    EXPECT_EQ(next_type(*tablet), "hello");
    // Takes the event of the tablet's arrival off the queue, so that the next ipad-sync read below
    // is the one for its removal.
    EXPECT_EQ(next_type(*here), "ipad-sync");
    // The tablet stops reading; large events fill its buffers until a send
    // stalls for SEND_TIMEOUT and the hub gives up on it.
    const int small = 4096;
    ::setsockopt(tablet->socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // One MiB for each broadcast. At most 300 rounds with 30 ms pauses send 300 MiB over at least
    // 9 seconds.
    const std::string big(1 << 20, 'x');
    std::string last;
    for (int i = 0; i < 300 && last != R"({"type":"ipad-sync","online":false,"projects":[]})"; ++i) {
        server_->call([&] {
            hub_.broadcast(JsonObject{{"type", "big"}, {"data", big}});
            return 0;
        });
        // The observer reads one message each round, which keeps its own buffers from filling, so
        // that only the tablet stalls.
        const Json m = here->read_json();
        if (m.at("type") == "ipad-sync") last = dumps_compact(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(last, R"({"type":"ipad-sync","online":false,"projects":[]})");
    // The client on this PC stays registered; only the stalled one was dropped.
    EXPECT_EQ(clients(), 1u);
}

}  // namespace
}  // namespace velmora::app
