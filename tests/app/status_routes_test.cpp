// The status record and the settings route of the running server, without
// an engine: what the status shows, and a settings change written, followed
// and answered; a refused value leaves settings.json as it was.
#include "running_server.hpp"

#include "core/py.hpp"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

using test::RunningServer;

// Talks over HTTP to one server process per suite and checks the status record and the settings
// route, comparing the answers with the files the server writes. Because the process is shared, a
// setting changed by one test is still in force in the next. RefusedSettings derives from this
// fixture and, as a suite of its own, gets a fresh server through the same static pointer.
class StatusRoutes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new RunningServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // A failed assertion here skips the test body, so no request goes to a server that never came
    // up.
    void SetUp() override { ASSERT_TRUE(server->listening) << server->process->output(); }

    // Sends a settings change and returns the answer, which is a whole status record and not just
    // the settings. A wrong status is reported without stopping, so the body must still parse as a
    // JSON object.
    static JsonObject put(const std::string& body, int expected = 200) {
        const auto a = server->call("PUT", "/api/settings", {}, body);
        EXPECT_EQ(a.status, expected) << a.body;
        return a.json().as_object();
    }

    static RunningServer* server;
};

RunningServer* StatusRoutes::server = nullptr;

TEST_F(StatusRoutes, StatusWithoutAnEngine) {
    const auto a = server->call("GET", "/api/status");
    ASSERT_EQ(a.status, 200) << a.body;
    const JsonObject st = a.json().as_object();
    std::vector<std::string> keys;
    for (const auto& m : st) keys.emplace_back(m.key());
    // Comparing lists checks the order of the keys too, and a new key in the record fails here
    // until it is added.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "comfy", "settings", "dev"}));
    EXPECT_EQ(st.at("version"), "0.1.0-beta");
    EXPECT_EQ(st.at("dev"), false);

    const JsonObject& comfy = st.at("comfy").as_object();
    EXPECT_EQ(comfy.at("online"), false);
    EXPECT_EQ(comfy.at("queue"), 0);
    EXPECT_TRUE(comfy.at("version").is_null());
    EXPECT_TRUE(comfy.at("devices").as_array().empty());
    EXPECT_TRUE(comfy.at("previews").is_null()) << "no command line known";
    EXPECT_EQ(comfy.at("url"), st.at("settings").at("comfy_url"));
    const JsonObject& managed = comfy.at("managed").as_object();
    // An exact count: a field added to or dropped from this record has to be matched here.
    EXPECT_EQ(managed.size(), 19u);
    EXPECT_EQ(managed.at("state"), "idle");
    EXPECT_EQ(managed.at("gpu").as_object().size(), 4u) << "the GPU was detected at start-up";

    const auto m = server->call("GET", "/api/comfy/managed");
    ASSERT_EQ(m.status, 200);
    // The route of its own must give the same record as the one inside the status, so nothing in
    // it may change between the two requests.
    EXPECT_EQ(m.json(), Json(managed));
}

TEST_F(StatusRoutes, SettingsAreWrittenFollowedAndAnswered) {
    const std::string secret = "hf_do_not_store_in_clear";
    const std::string engine = "http://127.0.0.1:" + std::to_string(test::free_port());
    // The address ends in a slash and the arguments hold a double space on purpose: the checks
    // below expect the address without the slash and the arguments joined by single spaces.
    const JsonObject st = put(R"({"lang": "en", "hf_token": ")" + secret + R"(", "comfy_url": ")" + engine +
                              R"(/", "comfy_extra_args": "--lowvram  --reserve-vram 2"})");

    const JsonObject& settings = st.at("settings").as_object();
    EXPECT_EQ(settings.at("lang"), "en");
    EXPECT_EQ(settings.at("has_hf_token"), true);
    // The answer tells that a token is stored but must not carry the token itself.
    EXPECT_EQ(settings.find("hf_token"), settings.end());
    const JsonObject& comfy = st.at("comfy").as_object();
    EXPECT_EQ(comfy.at("url"), Json(engine)) << "the engine client follows before the answer";
    EXPECT_EQ(comfy.at("managed").as_object().at("effective_args"), "--lowvram --reserve-vram 2");

    const std::string file = test::read_file(server->data() / "settings.json");
    EXPECT_NE(file.find("\"lang\": \"en\""), std::string::npos) << file;
    EXPECT_EQ(file.find(secret), std::string::npos) << "the token is stored protected";

    // The change also reaches the engine's own file under the home folder, where the argument
    // string has become a list of three words.
    const Json engine_config = parse(
        test::read_file(server->home.path() / "home/.local/share/VelmoraStudio/comfy/velmora_comfy.json"));
    EXPECT_EQ(engine_config.at("extra_args"), (JsonArray{"--lowvram", "--reserve-vram", "2"}));
    EXPECT_EQ(engine_config.at("custom"), true);

    // Asks again, so that the change is seen to last beyond the answer to the PUT.
    const auto again = server->call("GET", "/api/status");
    EXPECT_EQ(again.json().at("settings").at("lang"), "en");
}

struct RefusedCase {
    std::string_view name;
    std::string body;
    int status;
};

class RefusedSettings : public StatusRoutes, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSettings, LeaveTheFileAsItWas) {
    // Stores a known value first, so the file has content to compare and "beta" can be looked for
    // afterwards.
    put(R"({"update_channel": "beta"})");
    const std::string before = test::read_file(server->data() / "settings.json");
    const auto a = server->call("PUT", "/api/settings", {}, GetParam().body);
    EXPECT_EQ(a.status, GetParam().status) << a.body;
    EXPECT_EQ(test::read_file(server->data() / "settings.json"), before);
    // The running server must have kept the old value as well, not only the file.
    EXPECT_EQ(server->call("GET", "/api/status").json().at("settings").at("update_channel"), "beta");
}

// The first case pairs a bad channel with "lang": "en", which is accepted in the test above, so an
// unchanged file shows that a refused request is not applied in part. A body that is valid JSON
// but no object gets 422 instead of 400.
INSTANTIATE_TEST_SUITE_P(
    App, RefusedSettings,
    ::testing::Values(RefusedCase{"unknown_channel", R"({"update_channel": "nightly", "lang": "en"})", 400},
                      RefusedCase{"wrong_type", R"({"lang": "ru", "workflow_dirs": "not a list"})", 400},
                      RefusedCase{"not_an_object", R"(["lang", "en"])", 422}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::app
