// The events a running server sends on /api/ws when its routes change
// things, each checked against the event channel's description.
#include "event_document.hpp"
#include "running_server.hpp"

#include "pairing/wire.hpp"
#include "support/schema_check.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <set>

namespace velmora::app {
namespace {

using test::RunningServer;

// Opens the event socket first, then makes the HTTP calls, then reads until each expected kind has
// been seen. Events are not matched to the call that caused them, so neither their order nor
// repeats matter.
TEST(EventChannel, EveryEventARouteCausesIsADescribedMessage) {
    RunningServer server;
    ASSERT_TRUE(server.listening) << server.process->output();
    velmora::test::WsPeer ws({"127.0.0.1", std::uint16_t(server.port), ""}, "/api/ws");
    // Limits a blocking receive on this socket to ten seconds, so an event that is never sent
    // cannot hang the test.
    timeval limit{10, 0};
    ::setsockopt(ws.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ASSERT_TRUE(ws.open());

    const auto pid = server.call("POST", "/api/projects", {}, R"({"name": "P"})").json().at("id");
    const std::string project = "/api/projects/" + std::string(pid.as_string());
    const std::vector<std::pair<std::string, std::string>> calls{
        {project, R"({"scene3d": {"objects": []}, "touch": true, "origin": "tab-1"})"},
        {"/api/shared/state", R"({"state": {"brush": 3}, "origin": "tab-1"})"},
        {"/api/shared/doc/canvas", R"({"meta": {"layers": []}})"},
    };
    for (const auto& [path, body] : calls) ASSERT_EQ(server.call("PUT", path, {}, body).status, 200) << path;
    ASSERT_EQ(server.call("POST", "/api/model-index/refresh").status, 200);

    const std::set<std::string> expected{"hello",        "project-3d", "project-open",
                                         "shared-state", "shared-doc", "models"};
    std::set<std::string> seen;
    // std::includes needs both ranges sorted, which std::set gives. Kinds outside the expected set
    // do not end or fail the loop, but they too must match the description.
    while (!std::includes(seen.begin(), seen.end(), expected.begin(), expected.end())) {
        const auto text = ws.read();
        ASSERT_TRUE(text) << "seen only " << seen.size() << " of the expected kinds";
        const Json event = parse(*text);
        EXPECT_TRUE(velmora::test::is_sent_message(velmora::test::event_document(), event));
        seen.insert(std::string(event.at("type").as_string()));
    }
    ws.close();
    // SIGINT has to end in an ordinary exit with code 0; death by the signal would not pass.
    server.process->signal(SIGINT);
    EXPECT_EQ(server.process->wait(), 0);
}

}  // namespace
}  // namespace velmora::app
