// The pairing routes over loopback (127.0.0.1 and 127.0.0.2 are two clients
// on this PC) and, where the process may make network namespaces, from a
// client that is not on this PC.
#include "pairing/routes/routes.hpp"

#include "config/listen_address.hpp"
#include "core/clock.hpp"
#include "pairing/remote_peer.hpp"
#include "pairing/routes/refusals.hpp"
#include "pairing/wire.hpp"
#include "support/route_contract.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace velmora::pairing {
namespace {

using net::ONLY_THIS_PC;
using test::Endpoint;
using test::Reply;

// Moves the monotonic clock by hand; the wall clock stays real.
class ManualMonotonic {
public:
    ManualMonotonic() {
        // The clock starts at 1000 and moves only through advance(). The function captures this,
        // so the destructor must take it out of Clock before offset_ is gone.
        Clock::set_for_test({}, [this] { return 1000.0 + offset_.load(); });
    }
    ~ManualMonotonic() { Clock::reset(); }
    // A separate load and store, so only one thread may advance the clock.
    void advance(double s) { offset_ = offset_.load() + s; }

private:
    // Atomic because the server reads the clock on its own thread while the test advances it.
    std::atomic<double> offset_{0.0};
};

class PairRoutes : public ::testing::Test {
protected:
    // A short code budget keeps the tests quick: with the clock held still,
    // every check after a wrong code waits one budget interval.
    explicit PairRoutes(std::string listen = "127.0.0.1", double budget = 0.02) : pairing_(dir_.path()) {
        // The routes outlive this local struct and go on using pairing_ and listen_ themselves: a
        // later change to listen_.host shows in the next answer. Both members must therefore live
        // as long as the server.
        const PairingRoutesDeps deps{.pairing = pairing_,
                                     .listen = listen_,
                                     .lan_addresses =
                                         [] {
                                             // The middle entry is the flagged one; the info route
                                             // is expected to leave it out.
                                             return std::vector<LanAddress>{
                                                 {"192.168.1.20", "Ethernet", false},
                                                 {"10.8.0.2", "tun0", true},
                                                 {"192.168.56.1", "Wi-Fi 2", false}};
                                         },
                                     .code_budget_interval = budget};
        router_.set_local_test([](const net::Request& req) { return is_local(req.client_host()); });
        register_pairing_routes(router_, deps);
        velmora::testing::fail_undeclared_refusals(router_);
        // Comes last, when the router already has its local test and its routes, since requests
        // can arrive from here on.
        server_.emplace(router_, listen);
    }

    // `from` is the address the client connects from. Two loopback addresses let one test play two
    // clients with separate failure counts.
    Endpoint local(std::string from = "127.0.0.1") { return {"127.0.0.1", server_->port(), std::move(from)}; }

    Reply post_code(const Endpoint& e, std::string body) {
        return test::http_request(e, "POST", "/api/pair", {{"Content-Type", "application/json"}},
                                  std::move(body));
    }
    // The request handlers use pairing_ as well, so the tests reach it through server_->call and
    // not directly. The lambda returns a copy of the text, which a later renewal does not change.
    std::string code() {
        return server_->call([this] { return pairing_.code(); });
    }
    std::string token() {
        return server_->call([this] { return pairing_.token(); });
    }

    // The order of the members matters: pairing_ is built from the folder's path, and destruction
    // runs backwards, so the server goes first, then the router, the pairing and the folder.
    velmora::testing::TempDir dir_;
    Pairing pairing_;
    // Where the server listens, as start-up records it: not the stored
    // settings, which a command line overrides.
    config::ListenAddress listen_{"0.0.0.0", 7931};
    net::Router router_;
    std::optional<test::LoopServer> server_;
};

// No cookie is sent: a local client counts as paired without one.
TEST_F(PairRoutes, StatusFromThisPcIsPairedWithoutCookie) {
    const Reply r = test::http_request(local(), "GET", "/api/pair/status");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"local":true,"paired":true})");
}

TEST_F(PairRoutes, RightCodeSetsTheCookie) {
    // The body holds a space before the code and an escaped newline after it, so this also shows
    // that the route strips the text before comparing.
    const Reply r = post_code(local(), "{\"code\": \" " + code() + "\\n\"}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"ok":true})");
    // The whole header is compared, attributes and their order included. The Max-Age is 365 days:
    // 365 * 24 * 3600 = 31536000 seconds.
    EXPECT_EQ(r.header("set-cookie").value_or(""),
              "velmora_pair=" + token() + "; HttpOnly; Max-Age=31536000; Path=/; SameSite=lax");
}

TEST_F(PairRoutes, CodeAsJsonNumberPairsUnlessItBeginsWithZero) {
    const std::string c = code();
    // The number loses leading zeros: "012345" is sent as 12345, which no longer matches and gets
    // 403, while "482913" is sent unchanged and pairs. The code is drawn at random, so the
    // expected status depends on its first digit.
    const Reply r = post_code(local(), "{\"code\": " + std::to_string(std::stoi(c)) + "}");
    EXPECT_EQ(r.status, c.front() == '0' ? 403 : 200) << c;
}

struct WrongBodyCase {
    std::string_view name;
    std::string body;
};
class WrongBody : public PairRoutes, public ::testing::WithParamInterface<WrongBodyCase> {};
// A body that cannot be read gets the same answer as a wrong code and adds to the same count, so
// malformed requests are not free tries.
TEST_P(WrongBody, IsAWrongCodeAndCounted) {
    const Reply r = post_code(local(), GetParam().body);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.detail(), WRONG_CODE.detail);
    EXPECT_EQ(server_->call([this] { return pairing_.attempts().failures("127.0.0.1"); }), 1);
}
// The a_list row holds text that looks like a code, but outside an object with a "code" member it
// is not looked up.
INSTANTIATE_TEST_SUITE_P(Pair, WrongBody,
                         ::testing::Values(WrongBodyCase{"empty", ""}, WrongBodyCase{"not_json", "code=1"},
                                           WrongBodyCase{"no_code", R"({"other": 1})"},
                                           WrongBodyCase{"a_list", R"(["123456"])"},
                                           WrongBodyCase{"code_list", R"({"code": [1]})"},
                                           WrongBodyCase{"wrong_text", R"({"code": "abc"})"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(PairRoutes, EighthWrongCodeRenewsTheCodeButKeepsPairedDevices) {
    // Declared inside the test, so it is destroyed before the fixture's server and the real clock
    // is back by then. Held still, it also keeps the cooldown from running out during the
    // requests.
    ManualMonotonic clock;
    const std::string old_code = code();
    const std::string old_token = token();
    // Another device counts apart and keeps its count.
    EXPECT_EQ(post_code(local("127.0.0.2"), R"({"code": "x"})").status, 403);
    // Seven wrong codes get the plain refusal; the eighth, sent below, reaches the limit, renews
    // the code and starts the cooldown.
    for (int i = 1; i <= 7; ++i) {
        const Reply r = post_code(local(), R"({"code": "wrong"})");
        ASSERT_EQ(r.status, 403) << i;
    }
    const Reply eighth = post_code(local(), R"({"code": "wrong"})");
    EXPECT_EQ(eighth.status, 429);
    EXPECT_EQ(eighth.detail(), TOO_MANY_CODE_RENEWED.detail);
    EXPECT_NE(code(), old_code);
    EXPECT_EQ(token(), old_token);
    // The address is a remote one on purpose: for a loopback client allowed() would be true
    // whatever the token.
    EXPECT_TRUE(server_->call([&] { return pairing_.allowed("192.168.1.7", old_token); }));
    EXPECT_EQ(server_->call([this] { return pairing_.attempts().failures("127.0.0.2"); }), 1);

    // Cooling down: even the new right code is refused without being looked at.
    const Reply cooling = post_code(local(), "{\"code\": \"" + code() + "\"}");
    // The reply is 429 although the code was right, so the cooldown is tested before the code is.
    EXPECT_EQ(cooling.status, 429);
    EXPECT_EQ(cooling.detail(), TOO_MANY_WAIT.detail);
    // The other device is not held up by it.
    EXPECT_EQ(post_code(local("127.0.0.2"), "{\"code\": \"" + code() + "\"}").status, 200);

    // Advances by exactly the cooldown, so the wait must be over at the boundary itself and not
    // just after it.
    clock.advance(COOLDOWN_SECONDS);
    EXPECT_EQ(post_code(local(), "{\"code\": \"" + code() + "\"}").status, 200);
    // Both clients have paired by now, and each success removed that client's record, so nothing
    // is left in the table.
    EXPECT_EQ(server_->call([this] { return pairing_.attempts().size(); }), 0u);
}

TEST_F(PairRoutes, OneClientsWrongCodeDoesNotHoldUpAnother) {
    // The first client's wrong code waits 0.6 s under its own lock; the
    // second client's right code, sent meanwhile, is answered first.
    std::atomic<int> order{0};
    int slow_rank = 0;
    // std::launch::async starts the request on a thread at once. With the default policy it might
    // not be sent until get(), and the loop below would wait forever.
    auto slow = std::async(std::launch::async, [&] {
        const Reply r = post_code(local(), R"({"code": "wrong"})");
        slow_rank = ++order;
        return r.status;
    });
    // The failure is recorded before the reply goes out, so once the count is above zero the slow
    // request has been judged and is in its wait. Sending the second code earlier would not prove
    // that the two overlap.
    while (server_->call([this] { return pairing_.attempts().failures("127.0.0.1"); }) == 0)
        std::this_thread::yield();
    const Reply fast = post_code(local("127.0.0.2"), "{\"code\": \"" + code() + "\"}");
    const int fast_rank = ++order;
    EXPECT_EQ(fast.status, 200);
    // get() must come before slow_rank is read: that int is not atomic, and waiting for the other
    // thread makes its write visible here.
    EXPECT_EQ(slow.get(), 403);
    EXPECT_LT(fast_rank, slow_rank);
}

TEST_F(PairRoutes, InfoListsTheHomeNetworkAddresses) {
    const Reply r = test::http_request(local(), "GET", "/api/pair/info");
    ASSERT_EQ(r.status, 200);
    // The addresses appear twice: as bare URLs, and paired with the adapter name. tun0 is in
    // neither list.
    EXPECT_EQ(r.body, R"({"code":")" + code() +
                          R"(","urls":["http://192.168.1.20:7931","http://192.168.56.1:7931"],)"
                          R"("addresses":[{"url":"http://192.168.1.20:7931","adapter":"Ethernet"},)"
                          R"({"url":"http://192.168.56.1:7931","adapter":"Wi-Fi 2"}],"lan":true})");
}

TEST_F(PairRoutes, InfoOnALoopbackServerListsNothing) {
    // Made through server_->call because the handlers read listen_ too. The server itself still
    // listens where it did; only the recorded address changes, and the info route answers by that.
    server_->call([this] {
        listen_.host = "127.0.0.1";
        return 0;
    });
    const Reply r = test::http_request(local(), "GET", "/api/pair/info");
    EXPECT_EQ(r.body, R"({"code":")" + code() + R"(","urls":[],"addresses":[],"lan":false})");
}

TEST_F(PairRoutes, ResetGivesANewCodeAndDropsEarlierCookies) {
    const std::string old_token = token();
    // The route takes no input, so a body that is not JSON must not make it fail.
    const Reply r = test::http_request(local(), "POST", "/api/pair/reset", {}, "ignored");
    ASSERT_EQ(r.status, 200);
    // code() is read after the reset and so is the new code. The reply carries the code alone and
    // not the token.
    EXPECT_EQ(r.body, R"({"code":")" + code() + R"("})");
    EXPECT_NE(token(), old_token);
    EXPECT_FALSE(server_->call([&] { return pairing_.allowed("192.168.1.7", old_token); }));
    EXPECT_EQ(Pairing(dir_.path()).token(), token());
}

// --- a client that is not on this PC ---------------------------------------

class RemotePairRoutes : public PairRoutes {
protected:
    // Listens on every interface, as a server bound to loopback could not be reached over the link
    // from the peer's namespace.
    explicit RemotePairRoutes(double budget = 0.02) : PairRoutes("0.0.0.0", budget) {}
    // A skip in SetUp keeps the test body from running, so the bodies may use peer_ without
    // testing it for null.
    void SetUp() override {
        std::string why;
        peer_ = test::RemotePeer::shared(&why);
        if (!peer_) GTEST_SKIP() << why;
    }
    // Points at this PC's end of the link. The request comes from the peer only when it is sent
    // inside peer_->run(), where new sockets belong to the other namespace.
    Endpoint remote() { return {peer_->local_ip(), server_->port(), ""}; }
    // Not owned: the one peer is kept by RemotePeer::shared() for the whole process.
    test::RemotePeer* peer_ = nullptr;
};

TEST_F(RemotePairRoutes, ADevicePairsWithTheCodeAndIsRefusedThisPcRoutes) {
    const auto e = remote();
    const std::string c = code();
    const auto replies = peer_->run([&] {
        std::vector<Reply> out;
        out.push_back(test::http_request(e, "GET", "/api/pair/status"));
        // Seven characters, one of them a letter, so it cannot equal a six-digit code by chance.
        out.push_back(post_code(e, R"({"code": "000000x"})"));
        out.push_back(post_code(e, "{\"code\": \"" + c + "\"}"));
        return out;
    });
    EXPECT_EQ(replies[0].body, R"({"local":false,"paired":false})");
    EXPECT_EQ(replies[1].status, 403);
    ASSERT_EQ(replies[2].status, 200);
    const std::string cookie = "velmora_pair=" + token();
    // rfind with start 0 can only match at the beginning, so this tests that the header starts
    // with the cookie and its separator.
    EXPECT_EQ(replies[2].header("set-cookie").value_or("").rfind(cookie + ";", 0), 0u);

    // The cookie is handed over explicitly with each request. It makes the device paired, but info
    // and reset stay closed to it: those depend on the address and not on the token.
    const auto after = peer_->run([&] {
        std::vector<Reply> out;
        out.push_back(test::http_request(e, "GET", "/api/pair/status", {{"Cookie", cookie}}));
        out.push_back(test::http_request(e, "GET", "/api/pair/info", {{"Cookie", cookie}}));
        out.push_back(test::http_request(e, "POST", "/api/pair/reset", {{"Cookie", cookie}}));
        return out;
    });
    EXPECT_EQ(after[0].body, R"({"local":false,"paired":true})");
    EXPECT_EQ(after[1].status, 403);
    EXPECT_EQ(after[1].detail(), ONLY_THIS_PC.detail);
    EXPECT_EQ(after[2].status, 403);
    // The wrong code sent earlier left a record for the peer, and pairing removed it.
    EXPECT_EQ(server_->call([this] { return pairing_.attempts().size(); }), 0u);
    EXPECT_EQ(server_->call([&, ip = peer_->peer_ip()] { return pairing_.attempts().failures(ip); }), 0);
}

// Fifty devices guessing at once, each from its own address, as a guesser
// with a whole network would. The budget is shortened to 50 ms, so that many
// slots pass in seconds; each device still waits 0.6 s after its wrong code.
class RemotePairBudget : public RemotePairRoutes {
protected:
    static constexpr double BUDGET = 0.05;
    static constexpr int GUESSERS = 50;
    RemotePairBudget() : RemotePairRoutes(BUDGET) {}

    // Guessers with a wrong code on record (or cooling down after eight).
    int guessers_on_record(const std::vector<std::string>& ips) {
        // All addresses are counted within one call. The loop ends at GUESSERS, which leaves out
        // the extra address at the end of the list; each true condition adds 1 to n.
        return server_->call([&] {
            int n = 0;
            for (int i = 0; i < GUESSERS; ++i)
                n += pairing_.attempts().failures(ips[i]) > 0 ||
                     pairing_.attempts().cooling_down(ips[i], Clock::monotonic());
            return n;
        });
    }
};

TEST_F(RemotePairBudget, ManyAddressesShareOneBudgetAndAFreshDeviceStillPairs) {
    // One address more than there are guessers: indexes 0 to 49 guess, and index 50 is the fresh
    // device that has never failed.
    const std::vector<std::string> ips = peer_->many_ips(GUESSERS + 1);
    std::atomic<bool> stop{false};
    std::atomic<int> checked{0};
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    Reply fresh;
    bool all_on_record = false;
    double seconds = 0;
    peer_->run([&] {
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::thread> guessers;
        for (int i = 0; i < GUESSERS; ++i) {
            // Each thread gets its own copy of its address and shares the rest by reference, which
            // holds because the threads are joined before run() returns. Started inside run(),
            // they belong to the peer's namespace as well.
            guessers.emplace_back([&, from = ips[i]] {
                const Endpoint e{peer_->local_ip(), server_->port(), from};
                while (!stop) {
                    const Reply r = post_code(e, R"({"code": "x"})");
                    const std::string detail = r.status == 403 || r.status == 429 ? r.detail() : "";
                    // Both answers mean that a code was really compared: the second is the one for
                    // the eighth wrong code. Refusals during a cooldown compare nothing and are
                    // counted apart.
                    if (detail == WRONG_CODE.detail || detail == TOO_MANY_CODE_RENEWED.detail) {
                        ++checked;
                    } else if (detail == TOO_MANY_WAIT.detail) {
                        ++refused;
                        // Such a refusal comes without the wait after a wrong code, so without
                        // this pause the thread would flood the server.
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    } else {
                        // Any other status, such as a success or a server error, ends up here, and
                        // the test expects none.
                        ++other;
                    }
                }
            });
        }
        // Every guesser's first wrong code comes before anyone's second would
        // hold a fresh device back; then the device sends the right code.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // The comparison binds tighter than the assignment, so all_on_record receives whether the
        // count has reached 50. After 120 seconds the loop gives up and leaves it false.
        while (!(all_on_record = guessers_on_record(ips) == GUESSERS) &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The code is read just before it is sent, since the guessers' eighth wrong codes keep
        // renewing it.
        fresh =
            post_code({peer_->local_ip(), server_->port(), ips[GUESSERS]}, "{\"code\": \"" + code() + "\"}");
        // Has to come before the joins, as the guessers loop until they see it. The time is taken
        // after them, so it covers every code counted.
        stop = true;
        for (auto& t : guessers) t.join();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    });
    // Checked after run() has joined everything, so a failure here cannot leave guessers running.
    ASSERT_TRUE(all_on_record);
    EXPECT_EQ(fresh.status, 200) << fresh.body;
    EXPECT_EQ(other.load(), 0);
    EXPECT_GT(refused.load(), 0);
    // Wrong codes checked one budget interval apart at the closest, whatever
    // the number of addresses.
    EXPECT_LE(checked.load(), seconds / BUDGET + 2) << seconds << " s";
    // Recorded for the test report. As an example of the bound above, 10 seconds at 0.05 allow 200
    // checks, and the 2 extra leave room at the two ends of the run.
    RecordProperty("wrong_codes_checked", checked.load());
    RecordProperty("seconds", std::to_string(seconds));
}

}  // namespace
}  // namespace velmora::pairing
