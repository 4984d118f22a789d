// The server-wide budget of pairing codes on a loop of its own, with the
// monotonic clock held still so that only the budget's own waits pass.
#include "pairing/code_budget.hpp"

#include "core/clock.hpp"
#include "net/loop.hpp"
#include "net/task.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <optional>

namespace velmora::pairing {
namespace {

namespace asio = boost::asio;

class Budget : public ::testing::Test {
protected:
    Budget() { Clock::set_for_test({}, [] { return 1000.0; }); }
    ~Budget() override { Clock::reset(); }

    // Starts one acquire() whose answer lands in `out`.
    net::Task start(int failures, std::optional<bool>& out) {
        return net::Task::spawn(
            io_.get_executor(),
            [](CodeBudget& b, int f, std::optional<bool>& o) -> asio::awaitable<void> {
                o = co_await b.acquire(f);
            }(budget_, failures, out),
            "acquire");
    }
    void settle() {
        io_.restart();
        io_.poll();
    }
    void finish(const net::Task& t) { net::run_awaitable(io_, t.join()); }

    asio::io_context io_;
    CodeBudget budget_{0.2};
};

TEST_F(Budget, FreeBudgetAnswersAtOnceAndAWrongCodeSpendsItForEveryone) {
    std::optional<bool> first;
    auto t = start(3, first);
    settle();
    EXPECT_EQ(first, true);
    budget_.spend(Clock::monotonic());

    // The next check is promised to the first client that asks; one with as
    // many wrong codes or more is refused at once, without waiting.
    std::optional<bool> promised, same, more;
    auto a = start(1, promised);
    settle();
    auto b = start(1, same);
    auto c = start(5, more);
    settle();
    EXPECT_FALSE(promised.has_value());
    EXPECT_EQ(same, false);
    EXPECT_EQ(more, false);
    finish(a);
    EXPECT_EQ(promised, true);
}

TEST_F(Budget, AClientWithFewerWrongCodesTakesThePromisedCheck) {
    budget_.spend(Clock::monotonic());
    std::optional<bool> guesser, fresh, late;
    auto a = start(4, guesser);
    settle();
    auto b = start(0, fresh);
    settle();
    // The guesser gives way at once; the device without wrong codes waits
    // for the check and gets it; another fresh one is refused meanwhile.
    EXPECT_EQ(guesser, false);
    EXPECT_FALSE(fresh.has_value());
    auto c = start(0, late);
    settle();
    EXPECT_EQ(late, false);
    finish(b);
    EXPECT_EQ(fresh, true);
    // Nobody waits any more, so the next client is promised the check.
    std::optional<bool> after;
    auto d = start(2, after);
    finish(d);
    EXPECT_EQ(after, true);
}

}  // namespace
}  // namespace velmora::pairing
