// The six update routes on a real server over loopback, with the fake update
// server behind the manager; and, where the process may make network
// namespaces, from a client that is not on this PC.
#include "updater/routes/routes.hpp"

#include "pairing/pairing.hpp"
#include "pairing/remote_peer.hpp"
#include "pairing/wire.hpp"
#include "support/route_contract.hpp"
#include "updater/network_fixture.hpp"

namespace velmora::updater::testing {
namespace {

using velmora::test::Endpoint;
using velmora::test::Reply;

// Shared by the requests that carry a JSON body, both from this PC and from the remote peer.
const test::Fields JSON_BODY{{"Content-Type", "application/json"}};

// The routes run on the server's own loop while the test body runs on its own thread, so the
// manager and its HTTP client are created for that loop, used there and destroyed there. The test
// reaches them through server->call or over HTTP. What the routes do to the rest of the app is
// only recorded here, in the lists and counters at the end of the class.
class Routes : public NetworkTest {
public:
    // The order matters: the server supplies the executor that loop_http is built on, and
    // register_routes dereferences both slot and loop_http, so all three must exist before it
    // runs. Putting settings into the slot builds no manager yet.
    explicit Routes(const std::string& listen = "127.0.0.1") {
        slot.emplace(settings_for_dir(), options());
        server.emplace(router, listen);
        loop_http = std::make_unique<net::HttpClient>(server->executor());
        // On the loop, whose HTTP client the routes hold.
        server->call([this] {
            register_routes();
            return 0;
        });
    }
    // The client and the slot go first, on the loop that used them, while it still runs. The
    // server is then ended explicitly because members are destroyed in reverse order of
    // declaration: left to that, the mutex and the lists that the handlers write to would be gone
    // before the server was.
    ~Routes() override {
        server->call([this] {
            loop_http.reset();
            slot.reset();
            return 0;
        });
        server.reset();
    }

    // Each dependency that would touch the rest of the app is replaced by one that notes the call,
    // so a test can check both that an effect happened and that it didn't.
    void register_routes() {
        router.set_local_test([](const net::Request& req) { return pairing::is_local(req.client_host()); });
        register_update_routes(
            router,
            UpdateRoutesDeps{
                .updater = *slot,
                .http = *loop_http,
                .broadcast =
                    [this](Json e) {
                        // Handlers run on the server's loop while the test thread reads the lists,
                        // hence the lock here and in the readers below.
                        std::lock_guard hold(mutex);
                        events.push_back(serialize(e));
                    },
                .record_event =
                    [this](std::string_view kind, std::string_view message) {
                        std::lock_guard hold(mutex);
                        entries.push_back(std::string(kind) + " " + std::string(message));
                    },
                .set_update_channel = [this](const std::string& channel) -> boost::asio::awaitable<void> {
                    // The channel is put into the fixture's settings as well as the list, so the
                    // stored value and the record of the call agree.
                    settings.update_channel = channel;
                    std::lock_guard hold(mutex);
                    written.push_back(channel);
                    // This makes the lambda a coroutine. Nothing in it awaits, so the mutex is
                    // never held across a suspension.
                    co_return;
                },
                .wake_update_loop = [this] { ++wakes; },
                .launcher_state =
                    [this] {
                        // Needs a manager already in the slot, since the pointer is used without a
                        // test. The channel route meets this by running its check before it asks
                        // for the state.
                        return JsonObject{{"studio_url", "http://127.0.0.1:7777"},
                                          {"updates", slot->get()->status()}};
                    },
                .stop_comfy = [this]() -> boost::asio::awaitable<void> {
                    // Goes into the same list as the broadcasts, so that a test can see whether
                    // the engine stopped before or after the freeze message.
                    std::lock_guard hold(mutex);
                    events.push_back("engine stopped");
                    co_return;
                },
                .request_app_shutdown = [this] { ++shutdowns; },
            });
        velmora::testing::fail_undeclared_refusals(router);
    }

    // Goes through a real socket to the port the server is listening on, so the local-client test
    // and the parsing of the body take part as they would for the launcher page.
    Reply call(const std::string& method, const std::string& target, std::string body = {},
               std::string from = "127.0.0.1") {
        return velmora::test::http_request(Endpoint{"127.0.0.1", server->port(), std::move(from)}, method,
                                           target, body.empty() ? test::Fields{} : JSON_BODY,
                                           std::move(body));
    }
    // Returns a copy made under the lock, so the caller can walk it while handlers go on adding
    // events.
    std::vector<std::string> sent() {
        std::lock_guard hold(mutex);
        return events;
    }
    std::vector<std::string> activity() {
        std::lock_guard hold(mutex);
        return entries;
    }
    // Read on the loop, where the manager changes its state. Without a manager the result is an
    // empty object, which has no "status" key, so callers that use at("status") must have made a
    // request that builds one.
    JsonObject status() {
        return server->call([this] { return slot->get() ? slot->get()->status() : JsonObject{}; });
    }
    // 1.2.0 offered for `content`, the manager checked and its installer ready.
    ManifestSpec ready(const std::string& content) {
        ManifestSpec spec;
        spec.sha256 = sha256_hex(content);
        spec.size = static_cast<std::int64_t>(content.size());
        serve(spec);
        // The installer has to be in place before the check: a check that finds the matching file
        // reports "ready", while without it the same manifest gives "available".
        write_file(installer_path(spec), content);
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
        // can't be used in a function that returns one.
        EXPECT_EQ(call("POST", "/api/launcher/updates/check").json().at("status"), Json("ready"));
        return spec;
    }

    // Declared before the server that is built on it, so it is also destroyed after it.
    net::Router router;
    std::optional<velmora::test::LoopServer> server;
    // Held by pointer, and the slot in an optional, so the destructor can end them on the loop at
    // a moment it chooses.
    std::unique_ptr<net::HttpClient> loop_http;
    std::optional<UpdaterSlot> slot;
    // Taken by the handlers for events, entries and written.
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::string> entries;
    std::vector<std::string> written;
    // Atomic because the handlers count on the loop and the test reads from its own thread.
    std::atomic<int> wakes{0};
    std::atomic<int> shutdowns{0};
};

test::ManifestScript answering(int status) {
    test::ManifestScript s;
    s.status = status;
    return s;
}

// Events are compared as serialized text, so the order of the keys counts: "type" must come before
// "update".
std::string update_event(const Json& status) {
    return serialize(JsonObject{{"type", "update"}, {"update", status}});
}

TEST_F(Routes, StatusWithoutAManagerIsTheIdleRecordAndBuildsNone) {
    const Reply r = call("GET", "/api/launcher/updates");
    ASSERT_EQ(r.status, 200);
    // The body is compared as text with the static record, so a change in the order or the set of
    // fields fails here as well.
    EXPECT_EQ(r.body, serialize(UpdateManager::uninitialized_status(&settings)));
    EXPECT_FALSE(server->call([this] { return slot->get() != nullptr; }));
}

// The body asks for force false, yet the failure comes back with silent_error false, which is how
// a forced check reports; an unforced one would be silent. The channel in the same body is
// honoured, as the query sent to the fake shows.
TEST_F(Routes, CheckIsAlwaysForcedAnnouncesAndBroadcasts) {
    fake.set_manifest(answering(500));
    const Reply failed =
        call("POST", "/api/launcher/updates/check", R"({"force": false, "channel": "stable"})");
    ASSERT_EQ(failed.status, 200) << failed.body;
    EXPECT_EQ(failed.json().at("silent_error"), Json(false));
    EXPECT_NE(fake.requests().back().target.find("channel=stable"), std::string::npos);
    EXPECT_EQ(sent(), std::vector<std::string>{update_event(failed.json())});

    serve(ManifestSpec{});
    const Reply first = call("POST", "/api/launcher/updates/check");
    const Reply second = call("POST", "/api/launcher/updates/check");
    EXPECT_EQ(second.json().at("status"), Json("available"));
    // The failed check left no entry, and the second successful one repeats the first: finding the
    // same version again is announced again.
    EXPECT_EQ(activity(), (std::vector<std::string>{"update Доступно обновление v1.2.0",
                                                    "update Доступно обновление v1.2.0"}));
    // One event for the failed check and one for each of the two that succeeded.
    EXPECT_EQ(sent().size(), 3u);
}

// " Stable " is trimmed and lower-cased before it is stored, recorded and asked for. The fake's
// 404 means there is no manifest for the channel, which the check reports as up to date rather
// than as an error.
TEST_F(Routes, ChannelStoresItChecksAndAnswersTheLauncherState) {
    fake.set_manifest(answering(404));
    const Reply r = call("POST", "/api/launcher/updates/channel", R"({"channel": " Stable "})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().at("studio_url"), Json("http://127.0.0.1:7777"));
    EXPECT_EQ(r.json().at("updates").at("status"), Json("up_to_date"));
    EXPECT_EQ(written, std::vector<std::string>{"stable"});
    EXPECT_EQ(activity(), std::vector<std::string>{"update Канал обновлений: stable"});
    EXPECT_NE(fake.requests().back().target.find("channel=stable"), std::string::npos);
    // The new status travels in the answer itself, so the route broadcasts nothing; the update
    // loop is woken once.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(wakes, 1);
}

// No body, a missing key, an empty text, null and an unknown word all end in the same 400 with the
// same text, and none of them reaches set_update_channel.
TEST_F(Routes, AnInvalidChannelIsRefusedAndChangesNothing) {
    for (const char* body :
         {"", R"({})", R"({"channel": ""})", R"({"channel": null})", R"({"channel": "nightly"})"}) {
        const Reply r = call("POST", "/api/launcher/updates/channel", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.detail(), "Invalid update channel") << body;
    }
    EXPECT_TRUE(written.empty());
    // A body that is valid JSON but not an object is refused earlier, with 422 instead of the
    // channel's own 400.
    EXPECT_EQ(call("POST", "/api/launcher/updates/channel", "[1]").status, 422);
}

TEST_F(Routes, DownloadWithoutAnUpdateIs409AndSendsNothing) {
    const Reply r = call("POST", "/api/launcher/updates/download");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.detail(), "No verified update is available to download");
    EXPECT_TRUE(sent().empty());
}

TEST_F(Routes, DownloadStartsAndReportsItsProgress) {
    const std::string content = installer_bytes(200000);
    ManifestSpec spec;
    spec.sha256 = sha256_hex(content);
    spec.size = static_cast<std::int64_t>(content.size());
    serve(spec);
    test::FileScript f;
    f.body = content;
    // The file must be scripted before the download starts, at the same path the signed manifest
    // names.
    fake.set_file(spec.url_path, f);
    ASSERT_EQ(call("POST", "/api/launcher/updates/check").status, 200);
    const Reply r = call("POST", "/api/launcher/updates/download");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().at("status"), Json("downloading"));
    // The route answers while the transfer is still running, so the end is polled for: up to 1000
    // rounds of 10 ms, about ten seconds. If that runs out, the next expectation fails.
    for (int i = 0; i < 1000 && status().at("status") != Json("ready"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(status().at("status"), Json("ready"));
    // The check's event, the start's, and at least the one when the transfer ended.
    const auto events_sent = sent();
    ASSERT_GE(events_sent.size(), 3u);
    // The last broadcast belongs to the end of the transfer, when the digest was still to be
    // checked. The "ready" seen above came from the status, not from an event.
    EXPECT_NE(events_sent.back().find(R"("status":"verifying")"), std::string::npos);
}

// No manager was needed before this call, and the idle record is still broadcast, so every open
// page ends up with the same status.
TEST_F(Routes, CancelWithoutADownloadAnswersAndBroadcasts) {
    const Reply r = call("POST", "/api/launcher/updates/cancel");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json().at("status"), Json("idle"));
    EXPECT_EQ(sent(), std::vector<std::string>{update_event(r.json())});
}

// Walks the refusals in the order an apply meets them: no manifest, then a manifest without its
// file, then a file whose digest is wrong. None may freeze the pages or ask for a shutdown, since
// the app goes on running.
TEST_F(Routes, ApplyRefusalsSendNoFreeze) {
    Reply r = call("POST", "/api/launcher/updates/apply");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.detail(), "No verified update manifest available");
    serve(ManifestSpec{});
    call("POST", "/api/launcher/updates/check");
    r = call("POST", "/api/launcher/updates/apply", R"({"freeze_wait_sec": 0})");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.detail(), "Downloaded installer file is missing");

    const ManifestSpec spec = ready("#!/bin/sh\nexit 0\n");
    // The new content has the same length as the old one, so the size can't give it away; only
    // hashing the file again at apply time finds the change.
    write_file(installer_path(spec), "#!/bin/sh\nexit 1\n");
    r = call("POST", "/api/launcher/updates/apply", R"({"freeze_wait_sec": 0})");
    EXPECT_EQ(r.status, 422);
    // rfind with start position 0 is a prefix test; the digests that follow are left out of the
    // comparison.
    EXPECT_EQ(r.detail().rfind("SHA-256 mismatch: expected ", 0), 0u);
    // A file that fails the digest is deleted, so it can't be offered for installation again.
    EXPECT_FALSE(fs::exists(installer_path(spec)));
    // The checks above did broadcast, so the list isn't empty and has to be searched for the
    // freeze message.
    for (const auto& e : sent()) EXPECT_EQ(e.find("velmora:freeze"), std::string::npos);
    EXPECT_EQ(shutdowns, 0);
}

// With spawn false the handover runs up to the point of starting the installer: pages are frozen,
// the engine is stopped and the status becomes "applying", but there is no shutdown.
TEST_F(Routes, ApplyWithoutSpawnFreezesAndStopsButStartsNothing) {
    const ManifestSpec spec = ready("#!/bin/sh\nexit 0\n");
    const Reply r = call("POST", "/api/launcher/updates/apply", R"({"spawn": false, "freeze_wait_sec": 0})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, serialize(JsonObject{
                          {"ok", true},
                          {"installer_path", installer_path(spec).string()},
                          {"args", JsonArray{"/SILENT", "/CLOSEAPPLICATIONS", "/RESTARTAPPLICATIONS"}},
                          {"spawned", false}}));
    const auto events_sent = sent();
    ASSERT_GE(events_sent.size(), 2u);
    // The freeze must come before the engine stops, so that pages are told before what they depend
    // on goes away. The size check above keeps the index from wrapping below zero.
    EXPECT_EQ(events_sent[events_sent.size() - 2], R"({"type":"velmora:freeze","reason":"update"})");
    EXPECT_EQ(events_sent.back(), "engine stopped");
    EXPECT_EQ(shutdowns, 0);
    EXPECT_EQ(status().at("status"), Json("applying"));
}

// The text "false" is a non-empty string and counts as true, unlike the JSON value false in the
// test above. The installer is a tiny shell script, so starting it for real has no effect on the
// machine.
TEST_F(Routes, ApplyWithATextSpawnStartsTheInstallerAndShutsDown) {
    ready("#!/bin/sh\nexit 0\n");
    const Reply r =
        call("POST", "/api/launcher/updates/apply", R"({"spawn": "false", "freeze_wait_sec": 0})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().at("spawned"), Json(true));
    EXPECT_EQ(shutdowns, 1);
}

// One value of freeze_wait_sec and the seconds it should give. The name becomes part of the test's
// name, so it must be unique and free of spaces.
struct WaitCase {
    std::string_view name;
    std::string body;
    double wait;
};
class FreezeWait : public ::testing::TestWithParam<WaitCase> {};
TEST_P(FreezeWait, IsANumberWithinZeroAndFive) {
    // The doubles are compared exactly, which holds because the expected values are limits,
    // defaults or plain literals that need no rounding.
    EXPECT_EQ(freeze_wait_of(parse(GetParam().body).as_object()), GetParam().wait);
}
// Numbers are clamped, so 12 gives 5.0 and -3 gives 0.0. Text holding a number is parsed and true
// counts as 1. Whatever can't be read as a number, such as null, a word or a list, falls back to
// 0.8, the same as a missing key.
INSTANTIATE_TEST_SUITE_P(Handover, FreezeWait,
                         ::testing::Values(WaitCase{"absent", "{}", 0.8},
                                           WaitCase{"above_five", R"({"freeze_wait_sec": 12})", 5.0},
                                           WaitCase{"negative", R"({"freeze_wait_sec": -3})", 0.0},
                                           WaitCase{"numeric_text", R"({"freeze_wait_sec": "1.5"})", 1.5},
                                           WaitCase{"boolean", R"({"freeze_wait_sec": true})", 1.0},
                                           WaitCase{"null", R"({"freeze_wait_sec": null})", 0.8},
                                           WaitCase{"word", R"({"freeze_wait_sec": "soon"})", 0.8},
                                           WaitCase{"list", R"({"freeze_wait_sec": [1]})", 0.8}),
                         [](const auto& i) { return std::string(i.param.name); });

// --- a client that is not on this PC ---------------------------------------

class RemoteRoutes : public Routes {
protected:
    // Listens on all interfaces, because a client outside this PC's network namespace can't reach
    // the loopback address.
    RemoteRoutes() : Routes("0.0.0.0") {}
    void SetUp() override {
        // Where the process may not make namespaces, shared returns null and gives the reason.
        // Skipping in SetUp also skips the test body, so the body can use peer_ without a test.
        std::string why;
        peer_ = velmora::test::RemotePeer::shared(&why);
        if (!peer_) GTEST_SKIP() << why;
    }
    // Not owned by the fixture.
    velmora::test::RemotePeer* peer_ = nullptr;
};

TEST_F(RemoteRoutes, EveryRouteRefusesAndChangesNothing) {
    const Endpoint e{peer_->local_ip(), server->port(), ""};
    // The requests are made from within the peer, so the server sees an address that
    // pairing::is_local turns down.
    const auto replies = peer_->run([&] {
        std::vector<Reply> out;
        out.push_back(velmora::test::http_request(e, "GET", "/api/launcher/updates"));
        // The same body goes to all five routes. It is a valid one for "channel", so the 403 there
        // can only come from where the client is.
        for (const char* route : {"check", "download", "cancel", "channel", "apply"})
            out.push_back(velmora::test::http_request(e, "POST",
                                                      std::string("/api/launcher/updates/") + route,
                                                      JSON_BODY, R"({"channel": "beta"})"));
        return out;
    });
    for (const Reply& r : replies) {
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.detail(), "Only on this PC");
    }
    // The refusal comes before any work: no manager was built, no channel stored, no event sent
    // and nothing asked of the update server.
    EXPECT_FALSE(server->call([this] { return slot->get() != nullptr; }));
    EXPECT_TRUE(written.empty());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace velmora::updater::testing
