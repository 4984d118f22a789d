// The built server started to listen elsewhere than its stored settings say
// names the address it listens on wherever it tells about itself (the tab
// shell, the launcher state, the pairing information), and --server-mode
// turns server mode on and stores it, as the launcher's switch does.
#include "running_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

namespace velmora::app {
namespace {

using test::http_call;
using test::read_file;
using test::StudioProcess;
using velmora::testing::TempDir;

// A server started with these arguments on a data folder of `home`, with no
// engine; stopped in order when the test is done with it.
struct Started {
    Started(const TempDir& home, std::vector<std::string> args, std::map<std::string, std::string> env = {})
        : port(test::free_port()) {
        env.emplace("VELMORA_COMFY_URL", "http://127.0.0.1:" + std::to_string(test::free_port()));
        env.emplace("VELMORA_COMFY_MANAGED", "0");
        args.insert(args.begin(), "--server");
        args.insert(args.end(), {"--port", std::to_string(port)});
        process = std::make_unique<StudioProcess>(home, StudioProcess::Options{args, env});
        listening = process->wait_listening(port);
    }
    ~Started() {
        process->signal(SIGTERM);
        process->wait();
    }
    test::HttpAnswer get(const std::string& path) const { return http_call(port, "GET", path); }

    int port;
    std::unique_ptr<StudioProcess> process;
    bool listening = false;
};

struct HostCase {
    std::string_view name;
    std::string host;
    bool lan;
};

class ListeningAddress : public ::testing::TestWithParam<HostCase> {};

// The stored port (VELMORA_PORT) is where a second server answers; the
// command line moves this one to a port of its own.
TEST_P(ListeningAddress, IsTheOneEveryAddressNames) {
    const TempDir second_home, home;
    const Started second(second_home, {"--host", "127.0.0.1"});
    ASSERT_TRUE(second.listening) << second.process->output();
    const Started server(home, {"--host", GetParam().host}, {{"VELMORA_PORT", std::to_string(second.port)}});
    ASSERT_TRUE(server.listening) << server.process->output();
    const std::string own = "http://127.0.0.1:" + std::to_string(server.port);
    const std::string port_suffix = ":" + std::to_string(server.port);

    const std::string token = read_file(home.path() / "data" / ".studio_token");
    const auto shell = server.get("/studio-shell?t=" + token);
    ASSERT_EQ(shell.status, 200) << shell.body;
    EXPECT_NE(shell.body.find("\"" + own + "\""), std::string::npos) << "the frames load this server";
    EXPECT_EQ(shell.body.find(":" + std::to_string(second.port)), std::string::npos);

    const auto state_answer = server.get("/api/launcher/state");
    ASSERT_EQ(state_answer.status, 200) << state_answer.body;
    const Json state = state_answer.json();
    EXPECT_EQ(state.at("studio_url"), Json(own));
    const auto info_answer = server.get("/api/pair/info");
    ASSERT_EQ(info_answer.status, 200) << info_answer.body;
    const Json info = info_answer.json();
    EXPECT_EQ(info.at("lan"), Json(GetParam().lan));
    const JsonArray& urls = info.at("urls").as_array();
    EXPECT_EQ(state.at("lan_urls").as_array().size(), urls.size());
    for (const auto& url : urls) EXPECT_TRUE(std::string(url.as_string()).ends_with(port_suffix)) << url;
    if (!GetParam().lan) EXPECT_TRUE(urls.empty()) << info;
}

INSTANTIATE_TEST_SUITE_P(App, ListeningAddress,
                         ::testing::Values(HostCase{"loopback", "127.0.0.1", false},
                                           HostCase{"every_interface", "0.0.0.0", true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ServerModeSwitch, TurnsServerModeOnAndStoresIt) {
    const TempDir home;
    const auto settings = [&] { return parse(read_file(home.path() / "data" / "settings.json")); };
    {
        const Started off(home, {"--host", "127.0.0.1"});
        ASSERT_TRUE(off.listening) << off.process->output();
        const auto page = off.get("/");
        EXPECT_EQ(page.status, 403) << "a browser on this PC gets the LOCAL MODE page";
        EXPECT_NE(page.body.find("VELMORA · LOCAL MODE"), std::string::npos) << page.body;
    }
    {
        const Started on(home, {"--server-mode", "--host", "127.0.0.1"});
        ASSERT_TRUE(on.listening) << on.process->output();
        EXPECT_EQ(on.get("/").status, 200);
        const Json state = on.get("/api/launcher/state").json();
        EXPECT_EQ(state.at("server_mode"), Json(true));
        const auto& events = state.at("events").as_array();
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const Json& e) {
            return e.at("message") == Json("Режим сервера включён (доступ из браузера)");
        })) << state;
        EXPECT_EQ(settings().at("server_mode"), Json(true));
    }
    // Stored: the next start without the switch keeps it on.
    const Started again(home, {"--host", "127.0.0.1"});
    ASSERT_TRUE(again.listening) << again.process->output();
    EXPECT_EQ(again.get("/").status, 200);
}

TEST(ServerModeSwitch, AnUnwritableDataFolderEndsTheStartWithExitCode3) {
    const TempDir home;
    std::filesystem::create_directories(home.path() / "data");
    // settings.json cannot be replaced when it is a folder.
    std::filesystem::create_directories(home.path() / "data" / "settings.json");
    StudioProcess p(home, {{"--server", "--server-mode", "--host", "127.0.0.1", "--port",
                            std::to_string(test::free_port())},
                           {{"VELMORA_COMFY_URL", "http://127.0.0.1:9"}, {"VELMORA_COMFY_MANAGED", "0"}}});
    EXPECT_EQ(p.wait(), 3);
    EXPECT_NE(p.output().find("Application startup failed"), std::string::npos) << p.output();
}

}  // namespace
}  // namespace velmora::app
