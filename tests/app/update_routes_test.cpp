// The update routes and the periodic check on the running server, wired to
// its HTTP client, event channel, activity feed and settings, against the
// fake update server.
#include "event_document.hpp"
#include "running_server.hpp"

#include "pairing/wire.hpp"
#include "support/fake_update_server/fake_update_server.hpp"
#include "support/schema_check.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

namespace velmora::app {
namespace {

using test::RunningServer;

// The event socket, giving up on a read after a few seconds.
std::unique_ptr<velmora::test::WsPeer> events_of(int port) {
    auto ws = std::make_unique<velmora::test::WsPeer>(
        velmora::test::Endpoint{"127.0.0.1", std::uint16_t(port), ""}, "/api/ws");
    timeval limit{10, 0};
    ::setsockopt(ws->socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return ws;
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The next message of `type`; null when none came. Every message read on
// the way is checked against the event channel's description.
Json next_of_type(velmora::test::WsPeer& ws, std::string_view type) {
    while (auto text = ws.read()) {
        Json m = parse(*text);
        EXPECT_TRUE(velmora::test::is_sent_message(velmora::test::event_document(), m));
        if (m.is_object() && m.as_object().contains("type") && m.at("type") == Json(type)) return m;
    }
    return nullptr;
}

TEST(UpdateRoutesServer, CheckChannelAndPeriodicCheckAreWired) {
    velmora::test::FakeUpdateServer fake;
    RunningServer server({{"VELMORA_UPDATE_URL", fake.base_url()}, {"VELMORA_UPDATE_CHECK_SEC", "604800"}});
    ASSERT_TRUE(server.listening) << server.process->output();
    const auto manifest_requests = [&] { return fake.requests_for("/v1/updates/latest.json").size(); };

    // The first periodic check comes by itself.
    for (int i = 0; i < 1000 && manifest_requests() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(manifest_requests(), 1u);

    auto ws = events_of(server.port);
    ASSERT_TRUE(ws->open());
    const auto check = server.call("POST", "/api/launcher/updates/check");
    ASSERT_EQ(check.status, 200) << check.body;
    EXPECT_EQ(check.json().at("status"), Json("up_to_date"));
    const Json event = next_of_type(*ws, "update");
    ASSERT_TRUE(event.is_object());
    EXPECT_EQ(event.at("update").at("status"), Json("up_to_date"));
    EXPECT_EQ(fake.requests().back().header("User-Agent").value_or("").rfind("VelmoraStudio/", 0), 0u);

    const auto channel = server.call("POST", "/api/launcher/updates/channel", {}, R"({"channel": "Stable"})");
    ASSERT_EQ(channel.status, 200) << channel.body;
    const Json state = channel.json();
    EXPECT_EQ(state.at("studio_url"), Json("http://127.0.0.1:" + std::to_string(server.port)));
    EXPECT_EQ(state.at("updates").at("channel_mode"), Json("stable"));
    EXPECT_EQ(state.at("events").at(0).at("message"), Json("Канал обновлений: stable"));
    EXPECT_EQ(parse(read_text(server.data() / "settings.json")).at("update_channel"), Json("stable"));
    // The channel route's own check, then the woken loop's forced one.
    for (int i = 0; i < 1000 && manifest_requests() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(manifest_requests(), 4u);
    EXPECT_NE(fake.requests().back().target.find("channel=stable"), std::string::npos);

    ws->close();
    server.process->signal(SIGINT);
    EXPECT_EQ(server.process->wait(), 0);
}

}  // namespace
}  // namespace velmora::app
