// Concurrent writers over loopback: the store's lock makes each save one
// step, and events go out in the order of the revisions they announce.
#include "routes_fixture.hpp"

#include <numeric>
#include <thread>

namespace velmora::shared::testing {
namespace {

using ConcurrentWriters = RoutesTest;

// Runs `n` requests at once, each on its own connection; the replies in
// request order.
std::vector<Reply> at_once(std::uint16_t port, int n,
                           const std::function<std::pair<std::string, std::string>(int)>& req,
                           const std::string& method) {
    // One slot per request exists before the threads start, so each thread writes to its own
    // element and the vector does not grow under them.
    std::vector<Reply> replies(static_cast<std::size_t>(n));
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            // req runs on many threads at once and must not change shared state without a lock. i
            // is copied because the loop moves on; the other captures are references, valid until
            // the joins below.
            const auto [target, body] = req(i);
            replies[static_cast<std::size_t>(i)] = net::test::fetch(port, method, target, {}, body);
        });
    for (auto& t : threads) t.join();
    return replies;
}

// Kept in delivery order, so a caller can tell whether events came out of turn.
std::vector<std::int64_t> revs_of_events(const std::vector<std::string>& events) {
    std::vector<std::int64_t> revs;
    for (const auto& e : events) revs.push_back(parse(e).as_object().at("rev").as_int64());
    return revs;
}

// The first save makes revision 1 and all ten requests build on it. Whichever gets in first makes
// 2; the other nine then find 2 where they expect 1.
TEST_F(ConcurrentWriters, OneOfTenSavesFromTheSameRevisionWins) {
    call("PUT", "/api/shared/doc/canvas", R"({"meta":{}})");
    const auto replies = at_once(
        server->port(), 10,
        [](int i) {
            return std::pair{std::string("/api/shared/doc/canvas"),
                             R"({"meta":{"i":)" + std::to_string(i) + R"(},"base_rev":1})"};
        },
        "PUT");
    int ok = 0, stale = 0;
    for (const auto& r : replies) {
        if (r.status == 200 && r.body == R"({"rev":2})") ++ok;
        // Just the start is compared: the reply goes on with the winner's meta, which can differ
        // from run to run.
        if (r.status == 409 &&
            r.body.starts_with(R"({"detail":"stale_rev","code":"stale_rev","params":{},"rev":2,)"))
            ++stale;
    }
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(stale, 9);
    // The first save and the winner; refused saves announce nothing.
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(ConcurrentWriters, TwentySavesTakeTheNextTwentyRevisionsInEventOrder) {
    // These take 1 to 3, so the twenty get 4 to 23. They send no base_rev, so none is stale.
    for (int i = 0; i < 3; ++i) call("PUT", "/api/shared/doc/uv~m1", R"({"meta":{}})");
    const auto replies = at_once(
        server->port(), 20,
        [](int) {
            return std::pair{std::string("/api/shared/doc/uv~m1"), std::string(R"({"meta":{}})")};
        },
        "PUT");
    std::vector<std::int64_t> revs;
    for (const auto& r : replies) revs.push_back(parse(r.body).as_object().at("rev").as_int64());
    std::sort(revs.begin(), revs.end());
    std::vector<std::int64_t> expected(20);
    std::iota(expected.begin(), expected.end(), 4);
    EXPECT_EQ(revs, expected);
    auto delivered = revs_of_events(events());
    EXPECT_EQ(delivered.size(), 23u);
    // Not sorted beforehand, unlike the replies, because the order itself is under test.
    EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
}

TEST_F(ConcurrentWriters, ThirtyStateWritesCountOneToThirty) {
    const auto replies = at_once(
        server->port(), 30,
        [](int i) {
            return std::pair{std::string("/api/shared/state"),
                             R"({"state":{"i":)" + std::to_string(i) + "}}"};
        },
        "PUT");
    std::vector<std::int64_t> revs;
    for (const auto& r : replies) revs.push_back(parse(r.body).as_object().at("rev").as_int64());
    std::sort(revs.begin(), revs.end());
    std::vector<std::int64_t> expected(30);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(revs, expected);
    // Compared unsorted: the events must have gone out as 1, 2 and so on to 30.
    EXPECT_EQ(revs_of_events(events()), expected);
}

}  // namespace
}  // namespace velmora::shared::testing
