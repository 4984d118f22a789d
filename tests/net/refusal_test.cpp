// A named refusal: its code, the keys of its data, its text with data and
// its answer, its declaration on a route, and the router's hook for one a
// route does not declare.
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

// Text in angle brackets is a placeholder, and each one takes one piece of data. The five cover
// none, one, two, and a text that is nothing but a placeholder. OTHER has the status of FIXED and
// a text one letter longer, so a report can tell the two apart.
VELMORA_REFUSAL(FIXED, 404, "No such tile");
VELMORA_REFUSAL(WITH_DATA, 404, "Препроцессор для «<type>» не найден");
VELMORA_REFUSAL(TWO_PIECES, 409, "В папке <folder> уже есть <name>");
VELMORA_REFUSAL(ONLY_DATA, 422, "<the registry's reason>");
VELMORA_REFUSAL(OTHER, 404, "No such tiles");

TEST(Refusal, ItsCodeIsItsName) {
    EXPECT_EQ(FIXED.code(), "fixed");
    EXPECT_EQ(TWO_PIECES.code(), "two_pieces");
}

struct KeyCase {
    std::string_view name, placeholder, key;
};
class ParamKey : public ::testing::TestWithParam<KeyCase> {};

// The key is cut from the placeholder's wording: a leading "the", a possessive ending, and what
// follows a comma are dropped, brackets go, and spaces become underscores. So "the download's
// error" gives download_error.
TEST_P(ParamKey, IsStable) {
    EXPECT_EQ(param_key(GetParam().placeholder), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Refusal, ParamKey,
    ::testing::Values(KeyCase{"word", "type", "type"}, KeyCase{"words", "slot label", "slot_label"},
                      KeyCase{"possessive", "the download's error", "download_error"},
                      KeyCase{"example_cut", "the registry's reason, e.g. \"x\"", "registry_reason"},
                      KeyCase{"punctuation", "what is wrong (sizes)", "what_is_wrong_sizes"}),
    [](const auto& i) { return std::string(i.param.name); });

// Data is matched to placeholders by position, not by name: the first string goes to folder and
// the second to name.
TEST(Refusal, FillsItsDataInOrder) {
    EXPECT_EQ(TWO_PIECES.text({"loras", "a.safetensors"}), "В папке loras уже есть a.safetensors");
    EXPECT_EQ(FIXED.text({}), "No such tile");
    EXPECT_EQ(TWO_PIECES.param_keys(), (std::vector<std::string>{"folder", "name"}));
}

TEST(Refusal, ItsAnswerCarriesCodeAndData) {
    const HttpError e(WITH_DATA, {"depth"});
    EXPECT_EQ(e.status(), 404);
    // Both sides are compared as JSON values, so spacing in the text does not matter.
    EXPECT_EQ(Json(e.body()), parse(R"({"detail":"Препроцессор для «depth» не найден","code":"with_data",)"
                                    R"("params":{"type":"depth"}})"));
    // Without data, params is still there as an empty object.
    EXPECT_EQ(Json(HttpError(FIXED).body()),
              parse(R"({"detail":"No such tile","code":"fixed","params":{}})"));
    // The third argument adds a "field" member next to params; the answers above, made without it,
    // have no such member.
    const HttpError field(ONLY_DATA, {"Not a workflow"}, "payload");
    EXPECT_EQ(Json(field.body()),
              parse(R"({"detail":"Not a workflow","code":"only_data",)"
                    R"("params":{"registry_reason":"Not a workflow"},"field":"payload"})"));
}

// A route declaring FIXED whose handler throws what the request asks.
struct HookedRouter {
    // The hook keeps a pointer to this object, so a HookedRouter must not be copied or moved after
    // construction.
    HookedRouter() {
        router.get("/tile/{what}",
                   [](Request& req) -> RouteResult {
                       if (req.path_param("what") == "declared") throw HttpError(FIXED);
                       if (req.path_param("what") == "body") throw HttpError(BODY_TOO_LARGE);
                       throw HttpError(OTHER);
                       // Unreachable, but it makes the lambda a coroutine; without it the
                       // exception would leave the call itself and not the awaited result.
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

// The hook only observes: the undeclared refusal still gets its own 404. It reports the route's
// pattern, not the path that was asked for.
TEST(UndeclaredRefusal, IsReportedAndAnsweredAsAlways) {
    HookedRouter h;
    EXPECT_EQ(h.call("/tile/declared"), 404);
    EXPECT_EQ(h.call("/tile/body"), 413);  // what reading a body refuses counts as declared
    EXPECT_TRUE(h.seen.empty());
    EXPECT_EQ(h.call("/tile/other"), 404);
    EXPECT_EQ(h.seen, std::vector<std::string>{"/tile/{what} No such tiles"});
}

// NO_ROUTE counts as declared on a route that lists nothing, while ONLY_THIS_PC does so only where
// local_only is set. The routes are built by hand, as declares needs no Router.
TEST(UndeclaredRefusal, DeclaresTheRoutersOwnAndLocalOnlyAnswers) {
    Route local{Route::Kind::http, "GET", RoutePattern("/x"), {.local_only = true}, {}, {}};
    EXPECT_TRUE(declares(local, ONLY_THIS_PC.code()));
    EXPECT_TRUE(declares(local, NO_ROUTE.code()));
    EXPECT_FALSE(declares(local, "not_found"));
    Route open{Route::Kind::http, "GET", RoutePattern("/x"), {}, {}, {}};
    EXPECT_FALSE(declares(open, ONLY_THIS_PC.code()));
}

}  // namespace
}  // namespace velmora::net
