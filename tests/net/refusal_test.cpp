// A named refusal: the texts it stands for, its text with data, its
// declaration on a route, and the router's hook for one a route does not
// declare.
#include "net/refusal.hpp"

#include "net/body_refusals.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

namespace velmora::net {
namespace {

constexpr Refusal FIXED{404, "No such tile"};
constexpr Refusal WITH_DATA{404, "Препроцессор для «<type>» не найден"};
constexpr Refusal TWO_PIECES{409, "В папке <folder> уже есть <name>"};
constexpr Refusal ONLY_DATA{422, "<the registry's reason>"};

struct MatchCase {
    std::string_view name;
    Refusal refusal;
    int status;
    std::string_view text;
    bool matches;
};
class RefusalMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RefusalMatch, Decides) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(c.refusal.matches(c.status, c.text), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Refusal, RefusalMatch,
    ::testing::Values(MatchCase{"fixed", FIXED, 404, "No such tile", true},
                      MatchCase{"fixed_other_status", FIXED, 400, "No such tile", false},
                      MatchCase{"fixed_longer", FIXED, 404, "No such tile!", false},
                      MatchCase{"data", WITH_DATA, 404, "Препроцессор для «depth» не найден", true},
                      MatchCase{"data_empty", WITH_DATA, 404, "Препроцессор для «» не найден", true},
                      MatchCase{"data_wrong_end", WITH_DATA, 404, "Препроцессор для «depth»", false},
                      MatchCase{"two_pieces", TWO_PIECES, 409, "В папке loras уже есть a.safetensors", true},
                      MatchCase{"two_pieces_missing", TWO_PIECES, 409, "В папке loras", false},
                      MatchCase{"only_data", ONLY_DATA, 422, "Not a ComfyUI workflow", true}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Refusal, FillsItsDataInOrder) {
    EXPECT_EQ(TWO_PIECES.text({"loras", "a.safetensors"}), "В папке loras уже есть a.safetensors");
    EXPECT_EQ(FIXED.text({}), "No such tile");
    const HttpError e(WITH_DATA, {"depth"});
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.detail(), Json("Препроцессор для «depth» не найден"));
    EXPECT_EQ(HttpError(FIXED).detail(), Json("No such tile"));
}

// A route declaring FIXED whose handler throws what the request asks.
struct HookedRouter {
    HookedRouter() {
        router.get("/tile/{what}",
                   [](Request& req) -> RouteResult {
                       if (req.path_param("what") == "declared") throw HttpError(FIXED);
                       if (req.path_param("what") == "body") throw HttpError(BODY_TOO_LARGE);
                       throw HttpError(404, "No such tiles");
                       co_return Response();
                   },
                   {.doc = {.answers = {FIXED}}});
        router.on_undeclared_refusal([this](const Route& r, const HttpError& e) {
            seen.push_back(r.pattern.text() + " " + e.what());
        });
    }
    int call(const std::string& target) {
        Request req("GET", target, {}, std::string("127.0.0.1"));
        return run_awaitable(io, router.handle(req)).status();
    }
    boost::asio::io_context io;
    Router router;
    std::vector<std::string> seen;
};

TEST(UndeclaredRefusal, IsReportedAndAnsweredAsAlways) {
    HookedRouter h;
    EXPECT_EQ(h.call("/tile/declared"), 404);
    EXPECT_EQ(h.call("/tile/body"), 413);  // what reading a body refuses counts as declared
    EXPECT_TRUE(h.seen.empty());
    EXPECT_EQ(h.call("/tile/other"), 404);
    EXPECT_EQ(h.seen, std::vector<std::string>{"/tile/{what} No such tiles"});
}

TEST(UndeclaredRefusal, DeclaresTheRoutersOwnAndLocalOnlyAnswers) {
    Route local{Route::Kind::http, "GET", RoutePattern("/x"), {.local_only = true}, {}, {}};
    EXPECT_TRUE(declares(local, 403, Json("Only on this PC")));
    EXPECT_TRUE(declares(local, 404, Json("Not Found")));
    EXPECT_FALSE(declares(local, 404, Json("Not found")));
    Route open{Route::Kind::http, "GET", RoutePattern("/x"), {}, {}, {}};
    EXPECT_FALSE(declares(open, 403, Json("Only on this PC")));
}

}  // namespace
}  // namespace velmora::net
