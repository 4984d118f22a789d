// The server form of the launcher state record, from scripted sources.
#include "launcher/launcher_state.hpp"

#include "core/version.hpp"
#include "feed_fixture.hpp"

namespace velmora::launcher {
namespace {

// Builds the state record from sources the test controls and compares its keys, values and
// serialized lists with exact expectations. The sources refer back to the fixture, so a test
// changes a field such as listen.host, system or started and calls _launcher_state(src) again to
// see the effect. Two counters record how often the adapters and the engine status were asked for,
// which makes needless calls visible.
class LauncherState : public test::FeedTest {
protected:
    LauncherState()
        : feed(dir_),
          src{.settings = settings,
              .listen = listen,
              .lan_addresses =
                  [this] {
                      ++adapter_calls;
                      return std::vector<pairing::LanAddress>{{"192.168.1.20", "Ethernet", false},
                                                              {"10.8.0.2", "tun0", true},
                                                              {"192.168.56.1", "Wi-Fi 2", false}};
                  },
              .comfy_system = [this] { return system; },
              .comfy_online = [] { return true; },
              .comfy_queue = [] { return std::int64_t{2}; },
              .comfy_mgr_status =
                  [this] {
                      ++status_calls;
                      return JsonObject{{"managed", true}, {"state", "running"}, {"detail", "ok"}};
                  },
              .started_at = [this] { return started; },
              .pair_code = [] { return std::string("012345"); },
              .telemetry = feed,
              .updates =
                  [] {
                      return JsonObject{{"status", "idle"}};
                  }} {
        settings.lang = "en";
        advance(1000.0);
    }

    config::Settings settings;
    // Where the server listens: a port other than the stored one.
    config::ListenAddress listen{"0.0.0.0", 7788};
    TelemetryHub feed;
    // Declared after the settings, listen and feed it is built from, which must exist first. The
    // lambdas read system and started only when called, so those may be declared later.
    LauncherStateSources src;
    Json system = JsonObject{};
    // Empty stands for a server that has not started yet.
    std::optional<double> started;
    int adapter_calls = 0;
    int status_calls = 0;
};

// Returns the keys in iteration order, so comparing the result checks their order as well as their
// presence.
std::vector<std::string> keys(const JsonObject& o) {
    std::vector<std::string> out;
    for (const auto& m : o) out.emplace_back(m.key());
    return out;
}

TEST_F(LauncherState, KeysComeInThePageOrder) {
    // The extra 0.04 s shows the rounding: 10.04 s of uptime is expected as 10.0.
    started = Clock::now() - 10.04;
    const JsonObject s = _launcher_state(src);
    EXPECT_EQ(keys(s), (std::vector<std::string>{"version", "lang", "uptime_sec", "studio_url", "server_mode",
                                                 "lan_urls", "pair_code", "booting", "engine", "gpu",
                                                 "generations", "events", "errors", "updates"}));
    EXPECT_EQ(keys(s.at("engine").as_object()),
              (std::vector<std::string>{"online", "queue", "state", "detail", "progress", "setup_step",
                                        "setup_total", "setup_speed_mbps", "devices"}));
    EXPECT_EQ(s.at("version"), Json(__version__));
    EXPECT_EQ(s.at("uptime_sec"), Json(10.0));
    // The link names loopback with the listening port, although the server is bound to 0.0.0.0.
    EXPECT_EQ(s.at("studio_url"), Json("http://127.0.0.1:7788"));
    EXPECT_EQ(s.at("booting"), Json(false));
    EXPECT_EQ(s.at("pair_code"), Json("012345"));
    const JsonObject& engine = s.at("engine").as_object();
    EXPECT_EQ(engine.at("progress"), Json(nullptr));
    EXPECT_EQ(engine.at("setup_step"), Json(0));
    EXPECT_EQ(engine.at("setup_speed_mbps"), Json(nullptr));
    EXPECT_EQ(s.at("gpu").at("managed"), Json(true));
    // One record asks for the engine status once, however many of its fields draw on it.
    EXPECT_EQ(status_calls, 1);
}

TEST_F(LauncherState, LanAddressesSkipVpnAndAreNotAskedForOnALoopbackHost) {
    const JsonObject all = _launcher_state(src);
    EXPECT_EQ(serialize(all.at("lan_urls")), R"([{"url":"http://192.168.1.20:7788","adapter":"Ethernet"},)"
                                             R"({"url":"http://192.168.56.1:7788","adapter":"Wi-Fi 2"}])");
    for (const char* host : {"127.0.0.1", "localhost", "::1"}) {
        listen.host = host;
        // Reset for each host, so a call made for an earlier one cannot hide or cause a failure
        // here.
        adapter_calls = 0;
        EXPECT_TRUE(_launcher_state(src).at("lan_urls").as_array().empty()) << host;
        EXPECT_EQ(adapter_calls, 0) << host;
    }
    // The host comparison is case-sensitive: this spelling is not taken as loopback, so both
    // non-VPN addresses are listed.
    listen.host = "LOCALHOST";
    EXPECT_EQ(_launcher_state(src).at("lan_urls").as_array().size(), 2u);
}

TEST_F(LauncherState, DeviceNamesAreCutAtTheFirstSeparator) {
    // The colon inside "cuda:0" does not cut the name; the first " : " does. The last two devices
    // show the defaults: an empty name and null memory figures.
    system = parse(
        R"({"devices": [{"name": "cuda:0 NVIDIA RTX : cudaMallocAsync : x", "vram_total": 8, "vram_free": 4},
                                   {"name": "cpu"}, {}]})");
    // Kept in a variable because devices is a reference into it.
    const JsonObject state = _launcher_state(src);
    const JsonArray& devices = state.at("engine").at("devices").as_array();
    EXPECT_EQ(serialize(devices), R"([{"name":"cuda:0 NVIDIA RTX","vram_total":8,"vram_free":4},)"
                                  R"({"name":"cpu","vram_total":null,"vram_free":null},)"
                                  R"({"name":"","vram_total":null,"vram_free":null}])");
}

TEST_F(LauncherState, UptimeIsZeroBeforeTheStartAndForAClockSetBack) {
    EXPECT_EQ(_launcher_state(src).at("uptime_sec"), Json(0.0));
    // A start 100 s in the future would give an uptime of -100; the record holds it at zero.
    started = Clock::now() + 100.0;
    EXPECT_EQ(_launcher_state(src).at("uptime_sec"), Json(0.0));
}

TEST_F(LauncherState, TheRecordOwnsItsFeedLists) {
    feed.record_event("update", "first");
    const JsonObject before = _launcher_state(src);
    // Recorded after the first record was built, which must still show one event while a new
    // record shows two.
    feed.record_event("update", "second");
    EXPECT_EQ(before.at("events").as_array().size(), 1u);
    EXPECT_EQ(_launcher_state(src).at("events").as_array().size(), 2u);
}

}  // namespace
}  // namespace velmora::launcher
