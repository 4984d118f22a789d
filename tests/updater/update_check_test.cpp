// The update check against the fake update server: the request it sends,
// every failure it reports in the status, what it saves, and checks that
// overlap or are cancelled.
#include "network_fixture.hpp"

#include "net/tasks.hpp"

#include <boost/asio/this_coro.hpp>

namespace velmora::updater::testing {
namespace {

using test::FileScript;
using test::ManifestScript;

ManifestScript answer(int status, std::string body = "", std::string content_type = "application/json") {
    ManifestScript s;
    s.status = status;
    s.body = std::move(body);
    s.content_type = std::move(content_type);
    return s;
}

// The helpers are public because the scripts in the failure table are plain lambdas that get the
// fixture from outside.
class Check : public NetworkTest {
public:
    fs::path state_file() { return dir.path() / "update_state.json"; }
    std::string manifest_text(const ManifestSpec& spec) { return serialize(manifest(spec)); }
};

// One row: the situation before the check, what the server does, and the status and state file
// expected afterwards. An empty error means that the status holds null there.
struct FailureCase {
    std::string_view name;
    bool prior_available;  // an earlier check found 1.2.0
    bool force;
    // Run after any earlier check, so it replaces the manifest that check was served.
    std::function<void(Check&)> script;
    std::string status;
    std::string code;
    std::string error;  // "*" any non-empty text
    bool silent;
    bool saved;
    // Seen from outside as a status whose "version" is not null.
    bool manifest_kept;
};

// Check is already a GoogleTest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class FailureTable : public Check, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTable, EndsInTheStatus) {
    const FailureCase& c = GetParam();
    auto m = manager();
    if (c.prior_available) {
        serve(ManifestSpec{});
        ASSERT_EQ(run(m->check(*http, {})).at("status"), Json("available"));
        // The earlier check saved its state. Removing the file makes its presence at the end say
        // whether the check under test saved anything.
        fs::remove(state_file());
    }
    c.script(*this);
    const JsonObject st = run(m->check(*http, CheckOptions{c.force, {}, {}}));
    EXPECT_EQ(st.at("status"), Json(c.status));
    EXPECT_EQ(st.at("error_code"), Json(c.code));
    if (c.error == "*")
        EXPECT_FALSE(std::string(st.at("error").as_string()).empty());
    else if (c.error.empty())
        EXPECT_TRUE(st.at("error").is_null());
    else
        EXPECT_EQ(st.at("error"), Json(c.error));
    EXPECT_EQ(st.at("silent_error"), Json(c.silent));
    EXPECT_EQ(fs::exists(state_file()), c.saved);
    EXPECT_EQ(!st.at("version").is_null(), c.manifest_kept);
    // Every row expects a check time, so failures set it too.
    EXPECT_TRUE(st.at("checked_at").is_double());
}

// The code for not getting a usable answer, whatever the cause: no connection, HTTP 500, a body
// that isn't JSON, one that is too large, or no reply in time.
const std::string UNREACHABLE = "update_server_unreachable";
const std::string HTTP_500 = "Update server returned HTTP 500";
const std::string BAD_SIGNATURE = "Invalid Ed25519 signature on update manifest";

// Two kinds of failure behave differently. When no usable answer arrives, nothing is saved and an
// earlier manifest is kept; an unforced check then stays silently "available", while a forced one
// shows the error. When an answer arrives but its signature or channel is wrong, the earlier
// manifest is dropped, the state is saved and the error is never silent. A 404 also drops the
// manifest but counts as up to date. The oversized body has 1100000 bytes, just above the limit of
// 1048576.
INSTANTIATE_TEST_SUITE_P(
    Check, FailureTable,
    ::testing::Values(
        FailureCase{"not_found", true, false, [](Check& t) { t.fake.set_manifest(answer(404)); }, "up_to_date",
                    "", "", false, true, false},
        FailureCase{"server_error_unforced_while_idle", false, false,
                    [](Check& t) { t.fake.set_manifest(answer(500)); }, "error", UNREACHABLE, HTTP_500, true, false,
                    false},
        FailureCase{"server_error_unforced_keeps_available", true, false,
                    [](Check& t) { t.fake.set_manifest(answer(500)); }, "available", UNREACHABLE, HTTP_500, true,
                    false, true},
        FailureCase{"server_error_forced", true, true, [](Check& t) { t.fake.set_manifest(answer(500)); }, "error",
                    UNREACHABLE, HTTP_500, false, false, true},
        FailureCase{"not_json", false, true, [](Check& t) { t.fake.set_manifest(answer(200, "{oops")); }, "error",
                    UNREACHABLE, "*", false, false, false},
        FailureCase{"larger_than_a_mib", true, false,
                    [](Check& t) { t.fake.set_manifest(answer(200, std::string(1100000, ' '))); }, "available",
                    UNREACHABLE, "Update manifest answer is larger than 1 MiB", true, false, true},
        FailureCase{"empty_body", true, false, [](Check& t) { t.fake.set_manifest(answer(200, "  \n")); }, "error",
                    "invalid_signature", BAD_SIGNATURE, false, true, false},
        FailureCase{"json_array", false, true, [](Check& t) { t.fake.set_manifest(answer(200, "[1]")); }, "error",
                    "invalid_signature", BAD_SIGNATURE, false, true, false},
        FailureCase{"unsigned",
                    true, false,
                    [](Check& t) {
                        JsonObject m = t.manifest({});
                        // Blanked after signing, so the missing signature is the only thing wrong
                        // with the manifest.
                        m["sig"] = "";
                        t.fake.set_manifest(answer(200, serialize(m)));
                    },
                    "error", "invalid_signature", BAD_SIGNATURE, false, true, false},
        FailureCase{"other_channel", true, false,
                    [](Check& t) {
                        ManifestSpec spec;
                        // Signed with the right key, so it passes the signature test and fails
                        // only because a beta version asked for beta.
                        spec.channel = "stable";
                        t.fake.set_manifest(answer(200, t.manifest_text(spec)));
                    },
                    "error", "channel_mismatch", "*", false, true, false},
        FailureCase{"utf8_charset_declared",
                    false, false,
                    [](Check& t) {
                        // The charset parameter after the media type must not make the answer
                        // unusable.
                        t.fake.set_manifest(answer(200, t.manifest_text({}), "application/json; charset=utf-8"));
                    },
                    "available", "", "", false, true, true},
        FailureCase{"redirected",
                    false, false,
                    [](Check& t) {
                        FileScript f;
                        f.body = t.manifest_text({});
                        t.fake.set_file("/elsewhere.json", f);
                        ManifestScript s;
                        // The manifest lies behind a redirect that the check has to follow; the
                        // signature is then tested on what the second address returned.
                        s.redirect_to = "/elsewhere.json";
                        t.fake.set_manifest(s);
                    },
                    "available", "", "", false, true, true}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Check, UnreachableServerWhileIdleSetsTheCheckTimeOnce) {
    // The options are changed in a lambda that is called on the spot, because the manager takes
    // its server address when it is built.
    auto m = std::make_unique<UpdateManager>(settings_for_dir(), [&] {
        auto o = options();
        o.update_url = "http://127.0.0.1:1";
        return o;
    }());
    const JsonObject first = run(m->check(*http, {}));
    EXPECT_EQ(first.at("status"), Json("error"));
    EXPECT_EQ(first.at("error_code"), Json(UNREACHABLE));
    EXPECT_EQ(first.at("silent_error"), Json(true));
    // Kept to compare with the next check: a second failure in a row must not move the time.
    const Json when = first.at("checked_at");
    ASSERT_TRUE(when.is_double());
    // The same failure, now forced, is no longer silent.
    const JsonObject second = run(m->check(*http, CheckOptions{true, {}, {}}));
    EXPECT_EQ(second.at("checked_at"), when);
    EXPECT_EQ(second.at("silent_error"), Json(false));
    EXPECT_FALSE(fs::exists(state_file()));
}

// The three places a channel can come from, and the one that must appear in the request. setting
// is the stored one; channel and channel_setting are passed with the check.
struct ChannelCase {
    std::string_view name;
    std::string setting;
    std::optional<std::string> channel;
    std::optional<std::string> channel_setting;
    std::string asked;
};
class ChannelRule : public Check, public ::testing::WithParamInterface<ChannelCase> {};
TEST_P(ChannelRule, DecidesTheChannelAskedFor) {
    const ChannelCase& c = GetParam();
    // This replaces settings with fresh ones, so the channel has to be set after it. The manager()
    // helper would call it again and lose the channel, which is why the manager is built directly
    // here.
    settings_for_dir();
    settings.update_channel = c.setting;
    UpdateManager m(settings, options("1.0.0"));
    fake.set_manifest(answer(404));
    run(m.check(*http, CheckOptions{false, c.channel, c.channel_setting}));
    const auto requests = fake.requests_for("/v1/updates/latest.json");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/updates/latest.json?channel=" + c.asked + "&ver=1.0.0");
}
// channel_setting wins over the argument, and the argument wins over the stored setting. The
// argument must match exactly, so "Beta" is passed over and the stored "stable" is used, whereas
// channel_setting is trimmed and lower-cased first.
INSTANTIATE_TEST_SUITE_P(
    Check, ChannelRule,
    ::testing::Values(ChannelCase{"argument_wins_over_setting", "stable", "beta", std::nullopt, "beta"},
                      ChannelCase{"argument_is_case_sensitive", "stable", "Beta", std::nullopt, "stable"},
                      ChannelCase{"channel_setting_wins", "beta", "beta", "stable", "stable"},
                      ChannelCase{"channel_setting_is_normalised", "beta", std::nullopt, " Stable ", "stable"},
                      ChannelCase{"auto_on_a_release_is_stable", "auto", std::nullopt, std::nullopt, "stable"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Check, SendsTheVersionEncodedAndItsUserAgent) {
    auto m = manager("0.1.0-beta+build.5");
    fake.set_manifest(answer(404));
    run(m->check(*http, {}));
    const auto requests = fake.requests_for("/v1/updates/latest.json");
    ASSERT_EQ(requests.size(), 1u);
    // A '+' in a query is commonly read as a space, so it must go out as %2B; the header below
    // carries the version unchanged.
    EXPECT_EQ(requests[0].target, "/v1/updates/latest.json?channel=beta&ver=0.1.0-beta%2Bbuild.5");
    EXPECT_EQ(requests[0].header("User-Agent"), "VelmoraStudio/0.1.0-beta+build.5");
}

TEST_F(Check, AcceptsAnEqualVersionAsUpToDateAndStoresIt) {
    auto m = manager("1.2.0");
    ManifestSpec spec;
    // A manager at 1.2.0 asks for the stable channel, so the default "beta" manifest would be
    // refused as a mismatch.
    spec.channel = "stable";
    serve(spec);
    const JsonObject st = run(m->check(*http, {}));
    EXPECT_EQ(st.at("status"), Json("up_to_date"));
    EXPECT_EQ(st.at("version"), Json("1.2.0"));
    // The manifest is stored even though there is nothing to install, and later checks can be held
    // against it.
    EXPECT_EQ(parse(read_file(state_file())).at("last_manifest").at("version"), Json("1.2.0"));
}

// Both manifests are properly signed and newer than the installed 0.1.0-beta. The second is
// refused because it is older than the 1.3.0 already accepted, and that one stays in the status.
TEST_F(Check, AReplayedOlderManifestIsAnErrorAndChangesNothing) {
    auto m = manager();
    ManifestSpec newer;
    newer.version = "1.3.0";
    serve(newer);
    ASSERT_EQ(run(m->check(*http, {})).at("version"), Json("1.3.0"));
    const std::string saved = read_file(state_file());
    serve(ManifestSpec{});
    const JsonObject st = run(m->check(*http, {}));
    EXPECT_EQ(st.at("status"), Json("error"));
    EXPECT_EQ(st.at("error_code"), Json("rollback"));
    EXPECT_EQ(st.at("version"), Json("1.3.0"));
    // Compared byte for byte, so not even a check time may be written.
    EXPECT_EQ(read_file(state_file()), saved);
}

TEST_F(Check, OverlappingChecksRunOneAfterTheOther) {
    auto m = manager();
    serve(ManifestSpec{});
    ASSERT_EQ(run(m->check(*http, {})).at("status"), Json("available"));
    ManifestScript slow = answer(200, manifest_text({}));
    // Keeps the first overlapping check in flight long enough for the second to be started beside
    // it.
    slow.delay = std::chrono::milliseconds(300);
    fake.set_manifest(slow);
    // One coroutine holds the whole scene because the loop only runs while run is waiting; both
    // checks need it at the same time.
    const JsonObject last = run([&]() -> boost::asio::awaitable<JsonObject> {
        auto ex = co_await boost::asio::this_coro::executor;
        auto first = net::Task::spawn(ex, discard(m->check(*http, CheckOptions{true, {}, {}})));
        while (fake.requests_for("/v1/updates/latest.json").size() < 2) co_await net::sleep_for(std::chrono::milliseconds(5));
        // The second check fails; it started after the first had ended.
        fake.set_manifest(answer(500));
        // Waits for its turn behind the slow check and then fails. As it is unforced and 1.2.0 is
        // known, it still reports "available".
        JsonObject second = co_await m->check(*http, {});
        // The task is joined before the manager and the fake are looked at again, so nothing of it
        // is left running.
        co_await first.join();
        co_return second;
    }());
    EXPECT_EQ(last.at("status"), Json("available"));
    EXPECT_EQ(m->status().at("status"), Json("available"));
    // One request from the check at the start and one from each overlapping check: the later check
    // sends its own instead of sharing the first one's answer.
    EXPECT_EQ(fake.requests_for("/v1/updates/latest.json").size(), 3u);
}

TEST_F(Check, ACancelledCheckPutsThePreviousStatusBack) {
    auto m = manager();
    ManifestScript stall;
    // The server takes the request and doesn't answer, so the check stays in "checking" until it
    // is cancelled.
    stall.stall = true;
    fake.set_manifest(stall);
    run([&]() -> boost::asio::awaitable<void> {
        auto ex = co_await boost::asio::this_coro::executor;
        auto task = net::Task::spawn(ex, discard(m->check(*http, {})));
        while (fake.requests().empty()) co_await net::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(m->status().at("status"), Json("checking"));
        task.cancel();
        try {
            // Cancelling only asks for the end; joining waits for it, and the status is put back
            // by then. The join may throw because of the cancellation, which is expected and
            // dropped.
            co_await task.join();
        } catch (const std::exception&) {
        }
    }());
    // No check had finished before, so the previous status is "idle".
    EXPECT_EQ(m->status().at("status"), Json("idle"));
}

TEST_F(Check, NoAnswerWithinFifteenSecondsIsUnreachable) {
    auto m = manager();
    ManifestScript stall;
    // Nothing cancels this check, so only its own time limit can end it. The test therefore takes
    // that long in real time.
    stall.stall = true;
    fake.set_manifest(stall);
    const JsonObject st = run(m->check(*http, CheckOptions{true, {}, {}}));
    EXPECT_EQ(st.at("status"), Json("error"));
    EXPECT_EQ(st.at("error_code"), Json(UNREACHABLE));
}

}  // namespace
}  // namespace velmora::updater::testing
