// The event hub: its queue policy as a table, and over real WebSocket
// connections its registration, ordering, projects, tablet-sync state and
// the cut-off of a client that stops reading.
#include "app/events.hpp"

#include "net/tasks.hpp"
#include "net/websocket.hpp"
#include "pairing/wire.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace velmora::app {
namespace {

using test::WsPeer;

// --- the queue policy --------------------------------------------------------

// A queue described as text: "p" a preview, "e" any other event, numbered
// in arrival order ("e0 p1 e2").
std::string describe(const ClientQueue& q) {
    // Keeps the queue's own order, oldest first, and puts a space before each item but the first.
    // The result only serves as the message of a failed size check.
    std::string out;
    for (const auto& item : q.items()) out += (out.empty() ? "" : " ") + *item.text;
    return out;
}

// The text carries the kind and the number, so a test can tell which item survived: tagged('p',
// 99) is a preview with the text "p99".
QueuedEvent tagged(char kind, int n) {
    return {std::make_shared<const std::string>(kind + std::to_string(n)), kind == 'p'};
}

// One row of the policy table: a queue filled from `waiting`, one more push, and what must then be
// at both ends.
struct PolicyCase {
    std::string_view name;
    std::string waiting;  // 64 (or fewer) kinds, e.g. "eeep..."
    char incoming;
    std::size_t expected_size;
    std::string expected_last;   // the newest waiting item after the push
    std::string expected_first;  // the oldest
};
class QueuePolicy : public ::testing::TestWithParam<PolicyCase> {};
// Waiting items are numbered by position, 0 to 63 at most, so the incoming item's 99 cannot be
// mistaken for one of them.
TEST_P(QueuePolicy, DropsPreviewsFirst) {
    const auto& c = GetParam();
    ClientQueue q;
    for (std::size_t i = 0; i < c.waiting.size(); ++i) q.push(tagged(c.waiting[i], static_cast<int>(i)));
    q.push(tagged(c.incoming, 99));
    EXPECT_EQ(q.size(), c.expected_size) << describe(q);
    EXPECT_EQ(*q.items().back().text, c.expected_last);
    EXPECT_EQ(*q.items().front().text, c.expected_first);
    // Holds for each row, as the only row with room left has no waiting previews: a preview still
    // queued can only be the one just pushed.
    for (const auto& item : q.items()) {
        if (item.preview) {
            EXPECT_EQ(*item.text, "p99") << "an older preview survived a full queue";
        }
    }
}
// Builds `total` letters with the previews last: kinds(0, 63) is 63 events, one short of the 64 at
// which the rows expect dropping to start.
std::string kinds(std::size_t previews_at_end, std::size_t total = 64) {
    return std::string(total - previews_at_end, 'e') + std::string(previews_at_end, 'p');
}
std::string ten_previews_spread() {
    std::string s(64, 'e');
    // Previews land on positions 3, 9, 15 and so on to 57, so they are neither adjacent nor at
    // either end of the queue.
    for (int i = 0; i < 10; ++i) s[static_cast<std::size_t>(3 + i * 6)] = 'p';
    return s;
}
// With ten previews among 64 items, a new preview clears all ten and is then added: 64 - 10 + 1 =
// 55. Without previews to drop, a new preview is itself discarded and "e63" stays last, while a
// new event pushes out "e0". With one preview at the front, dropping "p0" is enough, so "e1"
// becomes the oldest and no event is lost.
INSTANTIATE_TEST_SUITE_P(
    Events, QueuePolicy,
    ::testing::Values(PolicyCase{"room_left", kinds(0, 63), 'p', 64, "p99", "e0"},
                      PolicyCase{"full_events_new_preview_dropped", kinds(0), 'p', 64, "e63", "e0"},
                      PolicyCase{"full_events_new_event_pushes_oldest", kinds(0), 'e', 64, "e99", "e1"},
                      PolicyCase{"ten_previews_then_preview", ten_previews_spread(), 'p', 55, "p99", "e0"},
                      PolicyCase{"one_preview_then_event", "p" + kinds(0, 63), 'e', 64, "e99", "e1"},
                      PolicyCase{"all_previews_then_event", std::string(64, 'p'), 'e', 1, "e99", "e99"}),
    [](const auto& i) { return std::string(i.param.name); });

// A missing type or one that is not a string must count as an ordinary event. The last check also
// fixes the text form: compact, keys in the given order, non-ASCII letters unescaped.
TEST(Events, OnlyTypePreviewCountsAsPreview) {
    EXPECT_TRUE(make_event(JsonObject{{"type", "preview"}, {"bytes", "x"}}).preview);
    EXPECT_FALSE(make_event(JsonObject{{"type", "job"}}).preview);
    EXPECT_FALSE(make_event(JsonObject{{"bytes", "x"}}).preview);
    EXPECT_FALSE(make_event(JsonObject{{"type", 1}}).preview);
    EXPECT_EQ(*make_event(JsonObject{{"type", "job"}, {"name", "Портрет"}}).text,
              R"({"type":"job","name":"Портрет"})");
}

// --- the hub over real connections ------------------------------------------

asio::awaitable<void> read_until_gone(std::shared_ptr<net::WebSocket> ws) {
    // What clients send is thrown away; an empty result from receive() is what ends the loop.
    for (;;) {
        const auto msg = co_await ws->receive();
        if (!msg) break;
    }
}

// A WebSocket route that only registers its clients ("?remote" marks one as
// on another device), greets them and reads until they go.
class HubServer : public ::testing::Test {
protected:
    // The route is registered before the server is built on the router. Each connection is
    // registered with the hub and stored in sockets_ before its greeting is sent, so a client that
    // has read "hello" is already counted and has its index.
    HubServer() {
        router_.websocket("/ws", [this](std::shared_ptr<net::WebSocket> ws) -> asio::awaitable<void> {
            co_await hub_.connect(ws, ws->request().query("remote").has_value());
            sockets_.push_back(ws);
            const Json hello = JsonObject{{"type", "hello"}};
            co_await hub_.send(ws, hello);
            // The route ends when either the client goes or the hub's writer for it does. The
            // second matters for a client that stops reading: its connection may stay open, so
            // reading alone might not end.
            std::vector<asio::awaitable<void>> ends;
            ends.push_back(read_until_gone(ws));
            ends.push_back(hub_.wait_writer_gone(ws));
            co_await net::wait_any(std::move(ends));
            hub_.disconnect(ws);
            ++routes_ended_;
        });
        server_.emplace(router_);
    }
    // The sockets are released on the loop, where they are used, and the server goes while the hub
    // and router that its routes refer to still exist.
    ~HubServer() override {
        server_->call([this] {
            sockets_.clear();
            return 0;
        });
        server_.reset();
    }

    test::Endpoint local() { return {"127.0.0.1", server_->port(), ""}; }
    // Opens a client and waits for its greeting, so it is registered.
    std::unique_ptr<WsPeer> join(bool remote = false) {
        auto peer = std::make_unique<WsPeer>(local(), remote ? "/ws?remote" : "/ws");
        EXPECT_EQ(peer->read_json().at("type"), "hello");
        return peer;
    }
    // Tests run on another thread than the hub, so this and the helpers below go through
    // server_->call to touch the hub on its loop.
    void broadcast(Json message) {
        server_->call([&] {
            hub_.broadcast(message);
            return 0;
        });
    }
    std::size_t clients() {
        return server_->call([this] { return hub_.client_count(); });
    }
    // The index is the order of joining. Entries stay after a client leaves, so later indexes do
    // not shift.
    std::shared_ptr<net::WebSocket> socket(std::size_t i) {
        return server_->call([this, i] { return sockets_.at(i); });
    }
    bool set_project(std::size_t i, Json id) {
        return server_->call([&] { return hub_.set_client_project(sockets_.at(i), id); });
    }
    std::string sync_state() {
        return server_->call([this] { return dumps_compact(hub_.ipad_sync_state()); });
    }

    EventHub hub_;
    std::vector<std::shared_ptr<net::WebSocket>> sockets_;  // loop-only
    int routes_ended_ = 0;                                  // loop-only
    net::Router router_;
    std::optional<test::LoopServer> server_;
};

// The broadcast before the first join must not be kept for later clients, or join() would read it
// in place of the greeting.
TEST_F(HubServer, EveryClientGetsTheGreetingFirstThenBroadcastsInOrder) {
    broadcast(JsonObject{{"type", "nobody"}});  // no client yet: nothing happens
    auto a = join();
    auto b = join();
    for (int i = 0; i < 10; ++i) broadcast(JsonObject{{"type", "job"}, {"n", i}});
    for (auto* peer : {a.get(), b.get()})
        for (int i = 0; i < 10; ++i) EXPECT_EQ(peer->read_json().at("n"), i);
    // The server notices the close some time later, so the test waits for the count to drop before
    // it broadcasts again.
    a->close();
    while (clients() != 1) std::this_thread::yield();
    broadcast(JsonObject{{"type", "after"}});
    EXPECT_EQ(b->read_json().at("type"), "after");
}

// One project id sent by a client, with whether the hub must report a change and the sync state
// that must follow.
struct ProjectCase {
    std::string_view name;
    Json before;  // set first (null: nothing set)
    Json sent;
    bool changed;
    std::string stored;  // the sync state afterwards
};
class Projects : public HubServer, public ::testing::WithParamInterface<ProjectCase> {};
// The client joins as remote because the sync state leaves out local ones; its index is 0 as the
// only connection.
TEST_P(Projects, AreTrimmedAndReportChanges) {
    auto remote = join(true);
    if (!GetParam().before.is_null()) set_project(0, GetParam().before);
    EXPECT_EQ(set_project(0, GetParam().sent), GetParam().changed);
    EXPECT_EQ(sync_state(), GetParam().stored);
}
// Ids are compared after trimming, so " p1" over a stored "p1" is no change. Blank text and a
// number both clear the project, which is a change only if one was set.
INSTANTIATE_TEST_SUITE_P(
    Events, Projects,
    ::testing::Values(ProjectCase{"trimmed", nullptr, "  p1 ", true, R"({"online":true,"projects":["p1"]})"},
                      ProjectCase{"same_again", "p1", " p1", false, R"({"online":true,"projects":["p1"]})"},
                      ProjectCase{"blank_clears", "p1", "   ", true, R"({"online":true,"projects":[]})"},
                      ProjectCase{"number_clears", "p1", 42, true, R"({"online":true,"projects":[]})"},
                      ProjectCase{"null_without_project", nullptr, nullptr, false,
                                  R"({"online":true,"projects":[]})"}),
    [](const auto& i) { return std::string(i.param.name); });

// Index 0 is the local client, so the tabs are 1 to 3. Their projects "b", "a", "b" come out
// sorted and without the repeat, and the local client's project does not appear.
TEST_F(HubServer, SyncStateCountsRemoteClientsOnly) {
    auto here = join();
    EXPECT_EQ(sync_state(), R"({"online":false,"projects":[]})");
    set_project(0, "local-project");
    auto tab1 = join(true);
    auto tab2 = join(true);
    auto tab3 = join(true);
    set_project(1, "b");
    set_project(2, "a");
    set_project(3, "b");
    EXPECT_EQ(sync_state(), R"({"online":true,"projects":["a","b"]})");
    // Held across the close so that the hub can be asked about a connection it no longer has;
    // setting a project for it must report no change.
    const auto ws = socket(2);
    tab2->close();
    while (clients() != 3) std::this_thread::yield();
    EXPECT_EQ(sync_state(), R"({"online":true,"projects":["b"]})");
    EXPECT_FALSE(server_->call([&] { return hub_.set_client_project(ws, Json("x")); }));
}

// Connecting the same socket again must leave one record and one delivery. Were "once" sent twice,
// the last read would find the second copy instead of "next".
TEST_F(HubServer, ASecondConnectReplacesTheRecord) {
    auto a = join();
    const auto ws = socket(0);
    broadcast(JsonObject{{"type", "queued"}});
    EXPECT_EQ(a->read_json().at("type"), "queued");
    server_->on_loop(hub_.connect(ws));
    EXPECT_EQ(clients(), 1u);
    broadcast(JsonObject{{"type", "once"}});
    EXPECT_EQ(a->read_json().at("type"), "once");
    broadcast(JsonObject{{"type", "next"}});
    EXPECT_EQ(a->read_json().at("type"), "next");  // "once" came exactly one time
}

// Sending to a closed connection must finish without an error and must not register it again.
TEST_F(HubServer, SendToAnUnregisteredConnectionThatIsGoneReturns) {
    auto a = join();
    const auto ws = socket(0);
    a->close();
    while (clients() != 0) std::this_thread::yield();
    server_->on_loop(hub_.send(ws, JsonObject{{"type", "late"}}));
    EXPECT_EQ(clients(), 0u);
}

// The healthy client reads each large message before the next is sent, so the stalled one falls
// behind alone until the hub drops it and the count falls to 1.
TEST_F(HubServer, AClientThatStopsReadingIsCutOffAndDelaysNobody) {
    auto healthy = join();
    // A tiny receive buffer, and never a read after the greeting.
    auto stalled = std::make_unique<WsPeer>(local(), "/ws");
    ::setsockopt(stalled->socket().native_handle(), SOL_SOCKET, SO_RCVBUF, std::array<int, 1>{4096}.data(),
                 sizeof(int));
    EXPECT_EQ(stalled->read_json().at("type"), "hello");
    // One MiB per message soon fills the socket buffers, so the stalled client's data has to wait
    // in the server.
    const std::string big(1 << 20, 'x');
    int sent = 0;
    // Ends as soon as the client is cut off; otherwise 200 rounds with 50 ms pauses give the hub
    // at least ten seconds to do it.
    for (; sent < 200 && clients() == 2; ++sent) {
        broadcast(JsonObject{{"type", "big"}, {"n", sent}, {"data", big}});
        EXPECT_EQ(healthy->read_json().at("n"), sent);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(clients(), 1u) << "the stalled client was never cut off";
    // Its route has ended as well, and the healthy client goes on.
    for (int tries = 0; tries < 200 && server_->call([this] { return routes_ended_; }) == 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Exactly one route may have ended: the stalled client's, not the healthy one's.
    EXPECT_EQ(server_->call([this] { return routes_ended_; }), 1);
    broadcast(JsonObject{{"type", "still"}});
    EXPECT_EQ(healthy->read_json().at("type"), "still");
}

}  // namespace
}  // namespace velmora::app
