// The event socket: frames to listener events, the online state, the
// heartbeat and the reconnect back-off.
#include "comfy/client/fixture.hpp"

#include "support/loopback_server.hpp"

namespace velmora::comfy::test {
namespace {

using Clock = std::chrono::steady_clock;

// Big-endian, highest byte first; each cast to char keeps the low eight bits. 99 becomes 00 00 00
// 63. The braces list the characters one by one, so zero bytes do not end the string.
std::string u32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

struct Frame {
    bool binary = false;
    std::string data;
};

// The data expected of a "preview" event. `node` has three states: nullopt leaves the key out,
// Json(nullptr) gives the key with a null value, and a string names the node. Events from kind 1
// frames have no "node" key, while those from kind 4 have it even when it is null.
Json preview(std::string_view mime, std::string_view bytes, Json prompt_id,
             std::optional<Json> node = std::nullopt) {
    JsonObject d;
    d["mime"] = mime;
    d["bytes"] = bytes;
    d["prompt_id"] = std::move(prompt_id);
    if (node) d["node"] = *node;
    return d;
}

struct FrameCase {
    std::string_view name;
    std::vector<Frame> frames;
    std::vector<Seen> expected;
    // The client's queue length after the last frame. Cases that send no "status" expect 0.
    std::int64_t queue_remaining = 0;
};

class Frames : public EngineTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(Frames, BecomeListenerEvents) {
    ComfyClient& c = online_client();
    // The engine greets with "status" and answers the feature flags; the
    // case's frames follow, then a sentinel that marks their end.
    run(log_.wait_for([&] { return log_.count("feature_flags") == 1; }));
    // Drops the greeting's events, so that the indexes below match the case's own list.
    log_.seen.clear();
    run([&]() -> asio::awaitable<void> {
        for (const auto& f : GetParam().frames) {
            if (f.binary)
                co_await engine_.send_binary(f.data);
            else
                co_await engine_.send_text(f.data);
        }
        // Frames are handled in order, so once the sentinel has arrived everything before it has
        // been dealt with. Cases that expect no event need this most: they have nothing else to
        // wait for.
        co_await engine_.send_text(R"({"type": "sentinel"})");
        co_await log_.wait_for([&] { return log_.count("sentinel") == 1; });
    }());
    log_.seen.pop_back();
    // Must stop the test on a mismatch, because the loop indexes both lists by the same number.
    ASSERT_EQ(log_.seen.size(), GetParam().expected.size());
    for (std::size_t i = 0; i < log_.seen.size(); ++i) {
        EXPECT_EQ(log_.seen[i].event, GetParam().expected[i].event) << i;
        EXPECT_EQ(log_.seen[i].data, GetParam().expected[i].data) << i;
    }
    EXPECT_EQ(c.queue_remaining(), GetParam().queue_remaining);
    // Malformed frames of these kinds are dropped or read with defaults, and the connection stays
    // up.
    EXPECT_TRUE(c.online());
}

// An empty node_id is passed over, so the event names the display node, "9".
const std::string meta_png =
    R"({"image_type": "image/png", "prompt_id": "p1", "node_id": "", "display_node_id": "9"})";
// Here both ids are filled and node_id wins: the event names "3".
const std::string meta_node =
    R"({"image_type": "image/webp", "prompt_id": "p1", "node_id": "3", "display_node_id": "9"})";

// A binary frame starts with its kind as a u32. Kind 1 goes on with an image code, where 2 means
// PNG and the other codes used here give JPEG, and then the image. Kind 4 goes on with the length
// of a JSON text, that text, and the image. Fewer than 8 bytes hold no full header and are
// ignored. A length of 99 with only "{}" following gives an empty JPEG preview with null ids. In
// text frames a "data" of 0 is replaced by an empty object.
INSTANTIATE_TEST_SUITE_P(
    Socket, Frames,
    ::testing::Values(
        FrameCase{
            "status_sets_queue",
            {{false, R"({"type": "status", "data": {"status": {"exec_info": {"queue_remaining": 3}}}})"}},
            {{"status", parse(R"({"status": {"exec_info": {"queue_remaining": 3}}})")}},
            3},
        FrameCase{
            "status_without_data_sets_zero",
            {{false, R"({"type": "status", "data": {"status": {"exec_info": {"queue_remaining": 3}}}})"},
             {false, R"({"type": "status", "data": {}})"}},
            {{"status", parse(R"({"status": {"exec_info": {"queue_remaining": 3}}})")},
             {"status", JsonObject{}}},
            0},
        FrameCase{"no_type_no_data", {{false, R"({"x": 1})"}}, {{std::nullopt, JsonObject{}}}},
        FrameCase{"false_data_is_empty",
                  {{false, R"({"type": "custom.node", "data": 0})"}},
                  {{"custom.node", JsonObject{}}}},
        FrameCase{"custom_event",
                  {{false, R"({"type": "custom.node", "data": {"x": [1]}})"}},
                  {{"custom.node", parse(R"({"x": [1]})")}}},
        FrameCase{"verdict_without_waiter",
                  {{false, R"({"type": "execution_success", "data": {"prompt_id": "zz"}})"}},
                  {{"execution_success", parse(R"({"prompt_id": "zz"})")}}},
        FrameCase{"not_json_dropped", {{false, "not json"}}, {}},
        FrameCase{"seven_bytes_ignored", {{true, std::string("\0\0\0\1\0\0\0", 7)}}, {}},
        FrameCase{"kind1_png",
                  {{true, u32(1) + u32(2) + "img"}},
                  {{"preview", preview("image/png", "img", nullptr)}}},
        FrameCase{"kind1_unknown_code",
                  {{true, u32(1) + u32(3) + "img"}},
                  {{"preview", preview("image/jpeg", "img", nullptr)}}},
        FrameCase{"kind1_header_only",
                  {{true, u32(1) + u32(1)}},
                  {{"preview", preview("image/jpeg", "", nullptr)}}},
        FrameCase{"kind4_display_node",
                  {{true, u32(4) + u32(std::uint32_t(meta_png.size())) + meta_png + "img"}},
                  {{"preview", preview("image/png", "img", "p1", Json("9"))}}},
        FrameCase{"kind4_node_id",
                  {{true, u32(4) + u32(std::uint32_t(meta_node.size())) + meta_node + "img"}},
                  {{"preview", preview("image/webp", "img", "p1", Json("3"))}}},
        FrameCase{"kind4_meta_not_json",
                  {{true, u32(4) + u32(4) + "nope" + "img"}},
                  {{"preview", preview("image/jpeg", "img", nullptr, Json(nullptr))}}},
        FrameCase{"kind4_length_past_end",
                  {{true, u32(4) + u32(99) + "{}"}},
                  {{"preview", preview("image/jpeg", "", nullptr, Json(nullptr))}}},
        FrameCase{"kinds_2_and_3_ignored",
                  {{true, u32(2) + u32(0) + "x"}, {true, u32(3) + u32(1) + "9hello"}},
                  {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(EngineTest, MessageThatCannotBeHandledDropsTheConnection) {
    online_client();
    run([&]() -> asio::awaitable<void> {
        // Valid JSON, but an array where an object is needed. Text that is not JSON at all is
        // merely dropped, whereas this ends the connection, and the client then makes a new one.
        co_await engine_.send_text("[1, 2]");
        co_await log_.wait_connections(3);
    }());
    EXPECT_EQ(log_.connections(), (std::vector<bool>{true, false, true}));
}

TEST_F(EngineTest, ComingOnlineReadsSystemStatsAndEmptiesTheCaches) {
    ComfyClient& c = online_client();
    EXPECT_EQ(c.system().at("devices").at(0).at("vram_total"), Json(25757220864));
    const auto catalogue = run(c.object_info());
    run(c.folder_paths());
    // Changed while the client still holds the old figures. Only a fresh read after the reconnect
    // can show the 1.
    engine_.script().devices.at(0).as_object()["vram_free"] = 1;
    run([&]() -> asio::awaitable<void> {
        co_await engine_.drop_sockets();
        co_await log_.wait_connections(3);
    }());
    EXPECT_EQ(c.system().at("devices").at(0).at("vram_free"), Json(1));
    EXPECT_NE(run(c.object_info()), catalogue);
    run(c.folder_paths());
    // One read for each of the two connections. The caches were filled before the drop, so a
    // second request means that they were emptied.
    EXPECT_EQ(engine_.count_calls("GET", "/object_info"), 2u);
    EXPECT_EQ(engine_.count_calls("GET", "/internal/folder_paths"), 2u);
}

// Previews come only from an engine started with a preview method; what its
// command line says is read from its system record.
struct PreviewCase {
    std::string_view name;
    std::string_view argv;  // JSON text; empty: no "argv" at all
    // True or false when the command line is known, nullopt when the engine does not report one.
    std::optional<bool> previews;
};
class EnginePreviews : public EngineTest, public ::testing::WithParamInterface<PreviewCase> {};
TEST_P(EnginePreviews, FollowTheCommandLine) {
    // The script has to be changed before the client connects, since the client reads the system
    // record on coming online.
    JsonObject& system = engine_.script().system;
    if (GetParam().argv.empty())
        erase_key(system, "argv");
    else
        system["argv"] = parse(GetParam().argv);
    EXPECT_EQ(online_client().previews(), GetParam().previews);
}
// The method may follow the flag as the next argument or after "=". The method "none", a missing
// flag and a flag at the end without its value all mean no previews.
INSTANTIATE_TEST_SUITE_P(
    Client, EnginePreviews,
    ::testing::Values(PreviewCase{"auto", R"(["main.py", "--preview-method", "auto"])", true},
                      PreviewCase{"with_equals", R"(["main.py", "--preview-method=taesd", "--port", "1"])",
                                  true},
                      PreviewCase{"none", R"(["main.py", "--preview-method", "none"])", false},
                      PreviewCase{"left_out", R"(["main.py", "--listen", "127.0.0.1"])", false},
                      PreviewCase{"flag_without_value", R"(["main.py", "--preview-method"])", false},
                      PreviewCase{"no_command_line", "", std::nullopt}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(EngineTest, SystemStatsFailingStillComesOnline) {
    engine_.set_answer("GET", "/system_stats", {500, "{}"});
    ComfyClient& c = online_client();
    EXPECT_TRUE(c.online());
    // After a failed read the record is an empty object, not null, so looking up a key finds
    // nothing instead of meeting the wrong type.
    EXPECT_EQ(c.system(), Json(JsonObject{}));
}

TEST_F(EngineTest, StoppedEngineGoesOfflineAndReconnectsWithTheSameClientId) {
    ComfyClient& c = online_client();
    run([&]() -> asio::awaitable<void> {
        co_await engine_.stop();
        // The limit of 1 s is part of the test: the closed socket must be noticed promptly.
        co_await log_.wait_connections(2, 1s);
    }());
    EXPECT_FALSE(c.online());
    engine_.start();
    run(log_.wait_connections(3));
    EXPECT_EQ(log_.connections(), (std::vector<bool>{true, false, true}));
    // Includes the socket from before the stop, so index 1 is the new connection.
    ASSERT_EQ(engine_.sockets_opened().size(), 2u);
    EXPECT_EQ(engine_.sockets_opened()[1].client_id, c.client_id());
}

// Engine down from the start: the attempts come 1.0, 1.35, 1.8225, 2.0, 2.0,
// ... units apart (here a unit is 100 ms), never as a connection event.
TEST_F(EngineTest, BackOffGrowsToItsCap) {
    std::vector<Clock::time_point> attempts;
    velmora::test::LoopbackServer refusing(
        io_,
        [&](const velmora::test::ReceivedRequest&, velmora::test::tcp::socket&) -> asio::awaitable<bool> {
            // Noted on arrival of the handshake, so the gaps between entries are the client's
            // delays plus the time of each failed attempt.
            attempts.push_back(Clock::now());
            co_return false;  // the handshake fails: the connection closes unanswered
        });
    ComfyClientOptions o;
    o.backoff_initial = 100ms;
    o.backoff_max = 200ms;
    ComfyClient& c = make_client(std::nullopt, o, refusing.url(""));
    c.start();
    run([&]() -> asio::awaitable<void> {
        while (attempts.size() < 10) co_await net::sleep_for(20ms);
    }());
    run(c.stop());
    // In seconds. Each delay is 1.35 times the one before: 0.1, 0.135, 0.18225. The next would be
    // 0.246, so the cap of 0.2 applies from there on. Ten attempts have nine gaps between them.
    const double expected[] = {0.1, 0.135, 0.18225, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2};
    for (std::size_t i = 0; i + 1 < 10; ++i) {
        const double gap = std::chrono::duration<double>(attempts[i + 1] - attempts[i]).count();
        // A loaded machine can only make a gap longer, so the lower bound holds for all of them,
        // with 10 ms of slack for the clocks.
        EXPECT_GE(gap, expected[i] - 0.01) << "attempt " << i;
        // Without the cap the last gaps would reach 0.82, 1.1 and 1.5 s.
        if (i >= 6) {
            // 0.6 is three times the cap, which leaves room for a slow machine, and still just
            // below the uncapped gap at i = 6: 0.1 x 1.35^6 is about 0.605.
            EXPECT_LT(gap, 0.6) << "attempt " << i;
        }
    }
    EXPECT_TRUE(log_.connections().empty());
}

TEST_F(EngineTest, DelayStartsAgainAfterAConnectionWasUp) {
    ComfyClientOptions o;
    o.backoff_initial = 200ms;
    o.backoff_max = 1s;
    ComfyClient& c = make_client(std::nullopt, o);
    // Stopped before the client starts, so that its first attempts are bound to fail.
    run(engine_.stop());
    c.start();
    // Six failed attempts bring the delay to its cap of 1 s.
    run(net::sleep_for(200ms + 270ms + 364ms + 492ms + 664ms + 100ms));
    engine_.start();
    // The engine is back, but the client is still sitting out its current delay, which may last up
    // to 1 s. Hence the generous limit.
    run(log_.wait_connections(1, 5s));
    // Taken before the drop, so the gap covers the loss, the delay and the new handshake.
    const auto dropped = Clock::now();
    run([&]() -> asio::awaitable<void> {
        co_await engine_.drop_sockets();
        co_await log_.wait_connections(3, 5s);
    }());
    const double gap = std::chrono::duration<double>(Clock::now() - dropped).count();
    // At least the initial 200 ms shows that there is a delay at all. The bound below it shows
    // that the delay grown during the outage was not carried over.
    EXPECT_GE(gap, 0.2);
    EXPECT_LT(gap, 0.8);  // the capped delay would be 1 s
    run(c.stop());
}

// Silence is noticed within 0.4 s: 200 ms until the ping and 200 ms of waiting for its pong. The
// short back-off keeps the reconnects quick.
ComfyClientOptions quick_heartbeat() {
    ComfyClientOptions o;
    o.backoff_initial = 50ms;
    o.backoff_max = 100ms;
    o.heartbeat = 200ms;
    o.pong_timeout = 200ms;
    return o;
}

TEST_F(EngineTest, UnansweredPingLosesTheConnection) {
    // Muted before the client connects, so that even the first ping goes unanswered.
    engine_.mute_sockets(true);
    ComfyClient& c = make_client(std::nullopt, quick_heartbeat());
    c.start();
    run(log_.wait_connections(1));
    const auto up = Clock::now();
    run(log_.wait_connections(2));
    const double silent = std::chrono::duration<double>(Clock::now() - up).count();
    // The 10 ms of slack are needed because `up` is read only after the test has woken on the
    // connection event, a little later than the heartbeat began.
    EXPECT_GE(silent, 0.4 - 0.01);  // heartbeat plus the wait for its pong
    engine_.mute_sockets(false);
    // At least three and not exactly three: further connections may have come up and been lost
    // before the mute was lifted. The test for online() makes sure that the present one stands.
    run(log_.wait_for([&] { return log_.connections().size() >= 3 && c.online(); }));
}

TEST_F(EngineTest, AnsweredPingsKeepAQuietConnection) {
    ComfyClient& c = make_client(std::nullopt, quick_heartbeat());
    c.start();
    run(log_.wait_connections(1));
    run(net::sleep_for(1500ms));  // several heartbeats of silence
    EXPECT_EQ(log_.connections(), (std::vector<bool>{true}));
    // A second socket would mean that the connection had been lost and replaced during the seven
    // or so heartbeats of the sleep.
    EXPECT_EQ(engine_.sockets_opened().size(), 1u);
    EXPECT_TRUE(c.online());
}

}  // namespace
}  // namespace velmora::comfy::test
