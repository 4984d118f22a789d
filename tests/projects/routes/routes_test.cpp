// The project routes over loopback: answers, refusals and events.
#include "projects/fixture.hpp"

#include "net/server_fixture.hpp"
#include "projects/routes/routes.hpp"
#include "support/route_contract.hpp"

#include <mutex>

namespace velmora::projects::testing {
namespace {

using net::test::Reply;

// Starts every test with two stored projects and a server whose announcements are collected as
// text, so a test can check both the answer to a request and what was told to other listeners.
class Routes : public ProjectsTest {
protected:
    void SetUp() override {
        ProjectsTest::SetUp();
        // The second project has the id "trash", so its address /api/projects/trash collides with
        // that of the trash itself. Having two records also fixes the next default name at
        // "Project 3".
        stored(R"([{"id": "aa", "name": "A", "doc": "canvas~aa", "created": 1, "modified": 1,
                    "scene3d": {"bodies": {"x": 1}}},
                   {"id": "trash", "name": "T", "doc": "canvas~trash", "created": 1, "modified": 1}])");
        // The callback can run on a server thread while the test reads the list, hence the lock.
        // Events are kept as compact text, so comparing them also checks the order of their
        // members.
        register_project_routes(router, {*projects, [this](Json ev) {
                                             std::lock_guard lock(mutex);
                                             events_.push_back(dumps_compact(ev));
                                         }});
        velmora::testing::fail_undeclared_refusals(router);
        server = std::make_unique<net::test::ServerFixture>(router);
    }
    void TearDown() override {
        // The routes work on the project store of the base class, so the server has to stop before
        // the base tears its part down.
        server.reset();
        ProjectsTest::TearDown();
    }
    Reply call(std::string method, std::string target, std::string body = {}) {
        return net::test::fetch(server->port(), std::move(method), std::move(target),
                                {{"Content-Type", "application/json"}}, std::move(body));
    }
    // Returns a copy made under the lock, so the caller can go through it while further events
    // arrive.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex);
        return events_;
    }

    net::Router router;
    std::unique_ptr<net::test::ServerFixture> server;
    // Members are destroyed in reverse order, so the mutex and the events would go before the
    // server that uses them. The explicit reset in TearDown prevents that.
    std::mutex mutex;
    std::vector<std::string> events_;
};

struct RefusalCase {
    std::string_view name, method, target, body;
    int status;
    std::string_view detail;  // the whole answer, or "" for a validation answer
};
// Every case runs against the two projects from SetUp, so "zz" is unknown and "aa" is live and has
// no pictures.
class Refusals : public Routes, public ::testing::WithParamInterface<RefusalCase> {};
TEST_P(Refusals, Answer) {
    const auto& c = GetParam();
    const Reply r = call(std::string(c.method), std::string(c.target), std::string(c.body));
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.detail.empty()) {
        EXPECT_EQ(r.body, c.detail);
    }
    // A refused request must not be announced to anyone.
    EXPECT_TRUE(events().empty());
}
// An empty key and a missing key differ: the empty one reaches the handler and gets 404, the
// missing one fails validation with 422. An empty key is answered with no_project on writing, even
// though "aa" exists, and with no_picture on reading. An empty work picture for the unknown "zz"
// gives 413 and not 404, so the size is checked before the project is looked up. Restoring or
// purging the live project "aa" gives not_found, since it is not in the trash.
INSTANTIATE_TEST_SUITE_P(
    Projects, Refusals,
    ::testing::Values(RefusalCase{"update_unknown", "PUT", "/api/projects/zz", R"({"scene3d": {}})", 404,
                                  R"({"detail":"No such project","code":"no_project","params":{}})"},
                      RefusalCase{"duplicate_unknown", "POST", "/api/projects/zz/duplicate", "", 404,
                                  R"({"detail":"No such project","code":"no_project","params":{}})"},
                      RefusalCase{"delete_unknown", "DELETE", "/api/projects/zz", "", 404,
                                  R"({"detail":"No such project","code":"no_project","params":{}})"},
                      RefusalCase{"thumb_unknown", "PUT", "/api/projects/zz/thumb", "png", 404,
                                  R"({"detail":"No such project","code":"no_project","params":{}})"},
                      RefusalCase{"work_thumb_unknown", "PUT", "/api/projects/zz/work-thumb?key=k", "png",
                                  404, R"({"detail":"No such project","code":"no_project","params":{}})"},
                      RefusalCase{"work_thumb_empty_key", "PUT", "/api/projects/aa/work-thumb?key=", "png",
                                  404, R"({"detail":"No such project","code":"no_project","params":{}})"},
                      RefusalCase{"work3d_unknown", "DELETE", "/api/projects/zz/work3d?key=k", "", 404,
                                  R"({"detail":"No such project","code":"no_project","params":{}})"},
                      RefusalCase{"restore_live_not_trashed", "POST", "/api/projects/trash/aa/restore", "",
                                  404, R"({"detail":"Not found","code":"not_found","params":{}})"},
                      RefusalCase{"purge_not_trashed", "DELETE", "/api/projects/trash/aa", "", 404,
                                  R"({"detail":"Not found","code":"not_found","params":{}})"},
                      RefusalCase{"no_thumbnail", "GET", "/api/projects/aa/thumb", "", 404,
                                  R"({"detail":"No thumbnail","code":"no_thumbnail","params":{}})"},
                      RefusalCase{"no_picture", "GET", "/api/projects/aa/work-thumb?key=k", "", 404,
                                  R"({"detail":"No picture","code":"no_picture","params":{}})"},
                      RefusalCase{"no_picture_empty_key", "GET", "/api/projects/aa/work-thumb?key=", "", 404,
                                  R"({"detail":"No picture","code":"no_picture","params":{}})"},
                      RefusalCase{"empty_work_picture", "PUT", "/api/projects/zz/work-thumb?key=k", "", 413,
                                  R"({"detail":"Too large","code":"body_too_large","params":{}})"},
                      RefusalCase{"work_thumb_without_key", "PUT", "/api/projects/aa/work-thumb", "png", 422,
                                  ""},
                      RefusalCase{"work3d_without_key", "DELETE", "/api/projects/aa/work3d", "", 422, ""},
                      RefusalCase{"create_with_a_list", "POST", "/api/projects", "[1]", 422, ""},
                      RefusalCase{"update_without_body", "PUT", "/api/projects/aa", "", 422, ""}),
    [](const auto& i) { return std::string(i.param.name); });

// The limit belongs to the allowed range: 4000000 bytes are stored and one byte more is refused.
TEST_F(Routes, PictureSizesAtTheirBounds) {
    EXPECT_EQ(call("PUT", "/api/projects/aa/thumb", std::string(4000000, 'p')).status, 200);
    const Reply got = call("GET", "/api/projects/aa/thumb");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body.size(), 4000000u);
    EXPECT_EQ(got.header("Content-Type").value_or(""), "image/png");
    EXPECT_EQ(got.header("Cache-Control").value_or(""), "no-cache");
    const Reply over = call("PUT", "/api/projects/aa/thumb", std::string(4000001, 'p'));
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, R"({"detail":"Too large","code":"body_too_large","params":{}})");
    // The project is unknown as well, but the size is judged first, so the answer is 413 and not
    // 404.
    EXPECT_EQ(call("PUT", "/api/projects/zz/thumb", std::string(5000000, 'p')).status, 413);
    // An empty body is accepted for the project thumbnail, unlike for a work picture, where it
    // gives 413.
    EXPECT_EQ(call("PUT", "/api/projects/aa/thumb", "").status, 200);

    // Work pictures have a lower limit of 2000000 bytes. The key contains an escaped slash, which
    // must lead to the same picture on writing and on reading.
    EXPECT_EQ(call("PUT", "/api/projects/aa/work-thumb?key=m%2Fa.glb", std::string(2000000, 'w')).status,
              200);
    const Reply work = call("GET", "/api/projects/aa/work-thumb?key=m%2Fa.glb");
    EXPECT_EQ(work.body.size(), 2000000u);
    EXPECT_EQ(work.header("Cache-Control").value_or(""), "no-cache");
    EXPECT_EQ(call("PUT", "/api/projects/aa/work-thumb?key=k", std::string(2000001, 'w')).status, 413);
}

// A missing or blank name is replaced by "Project" and the number of existing projects plus one:
// two are stored, so the first is 3 and the next 4. A number becomes text, and outer spaces are
// cut off.
TEST_F(Routes, CreateNames) {
    EXPECT_EQ(j(call("POST", "/api/projects", "{}").body).at("name"), "Project 3");
    EXPECT_EQ(j(call("POST", "/api/projects", R"({"name": "   "})").body).at("name"), "Project 4");
    EXPECT_EQ(j(call("POST", "/api/projects", R"({"name": 12})").body).at("name"), "12");
    EXPECT_EQ(j(call("POST", "/api/projects", R"({"name": "  Лес  "})").body).at("name"), "Лес");
    // Two stored projects and four created ones.
    EXPECT_EQ(j(call("GET", "/api/projects").body).as_array().size(), 6u);
    // This copy is taken before the tagged creation below, so it holds one event for each of the
    // four creations above.
    const auto ev = events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(j(ev[0]).at("type"), "project-change");
    EXPECT_EQ(j(ev[0]).at("change"), "created");
    // The origin sent by the client comes back in the event. The new id is not known in advance,
    // so the expected text takes it from the answer.
    const Reply tagged = call("POST", "/api/projects", R"({"name": "Sea", "origin": "tab-2"})");
    EXPECT_EQ(events().back(), R"({"type":"project-change","id":")" +
                                   std::string(j(tagged.body).at("id").as_string()) +
                                   R"(","change":"created","origin":"tab-2"})");
}

// The merge adds y to the stored x. The scene event carries the merged result, without the "merge"
// flag, so a listener can use it as it is. It has to come before the open event that touch causes.
TEST_F(Routes, UpdateSendsSceneThenOpenWithTheStoredScene) {
    const Reply r =
        call("PUT", "/api/projects/aa",
             R"({"scene3d": {"merge": true, "bodies": {"y": 2}}, "touch": true, "origin": "tab-1"})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(j(r.body).at("scene3d"), j(R"({"bodies": {"x": 1, "y": 2}})"));
    EXPECT_EQ(events(),
              (std::vector<std::string>{
                  R"({"type":"project-3d","id":"aa","scene3d":{"bodies":{"x":1,"y":2}},"origin":"tab-1"})",
                  R"({"type":"project-open","id":"aa","origin":"tab-1"})"}));
}

// Each body is accepted with 200 but asks for nothing that is worth an event.
struct QuietCase {
    std::string_view name, body;
};
class QuietUpdates : public Routes, public ::testing::WithParamInterface<QuietCase> {};
TEST_P(QuietUpdates, SendNoSceneOrOpenEvent) {
    EXPECT_EQ(call("PUT", "/api/projects/aa", std::string(GetParam().body)).status, 200);
    EXPECT_TRUE(events().empty());
}
// A blank name is not a rename, and a scene that is null or a list is not applied. For touch, 0
// and an empty list count as false, as they do in Python.
INSTANTIATE_TEST_SUITE_P(Projects, QuietUpdates,
                         ::testing::Values(QuietCase{"blank_name", R"({"name": "  "})"},
                                           QuietCase{"null_scene", R"({"scene3d": null, "touch": 0})"},
                                           QuietCase{"list_scene", R"({"scene3d": [], "touch": []})"}),
                         [](const auto& i) { return std::string(i.param.name); });

// A rename alone sends one event, with neither a scene nor an open event beside it.
TEST_F(Routes, RenameIsAnnounced) {
    EXPECT_EQ(call("PUT", "/api/projects/aa", R"({"name": "B", "origin": "tab-1"})").status, 200);
    EXPECT_EQ(events(), (std::vector<std::string>{
                            R"({"type":"project-change","id":"aa","change":"renamed","origin":"tab-1"})"}));
}

// A touch of 1 counts as true, and the number 7 is sent on as the text "7".
TEST_F(Routes, OriginIsTurnedIntoText) {
    call("PUT", "/api/projects/aa", R"({"touch": 1, "origin": 7})");
    EXPECT_EQ(events(), (std::vector<std::string>{R"({"type":"project-open","id":"aa","origin":"7"})"}));
}

// Removing work "x" empties bodies, and the scene that is sent has the other maps filled in as
// empty ones, although the stored scene had only bodies. With no origin in the query the event
// carries an empty text.
TEST_F(Routes, DeleteWorkAnnouncesTheScene) {
    EXPECT_EQ(call("DELETE", "/api/projects/aa/work3d?key=x").body, R"({"ok":true})");
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(j(events()[0]), j(R"({"type": "project-3d", "id": "aa", "origin": "",
        "scene3d": {"bodies": {}, "clips": {}, "fits": {}, "bodyParts": {}, "works": {}, "sheets": {}}})"));
}

// If the routes with an id were matched first, the DELETE below would remove the project called
// "trash" instead of emptying the trash.
TEST_F(Routes, TrashRoutesComeBeforeTheProjectRoutes) {
    EXPECT_EQ(call("DELETE", "/api/projects/trash").body, R"({"purged":0})");
    EXPECT_EQ(call("GET", "/api/projects/trash").body, "[]");
    EXPECT_EQ(stored_list().size(), 2u);  // the project "trash" stays

    // A DELETE carries its origin in the query, whereas creating and updating take it from the
    // body.
    EXPECT_EQ(call("DELETE", "/api/projects/aa?origin=tab-3").body, R"({"ok":true})");
    const Json listed = j(call("GET", "/api/projects/trash").body);
    ASSERT_EQ(listed.as_array().size(), 1u);
    // A project deleted just now still has the full 14 days.
    EXPECT_EQ(listed.at(0).at("days_left"), 14);
    const Reply restored = call("POST", "/api/projects/trash/aa/restore");
    EXPECT_EQ(j(restored.body).at("id"), "aa");
    EXPECT_EQ(j(restored.body).at("thumb"), nullptr);
    // The project was restored above, so it is deleted again to give the purge something to
    // remove.
    call("DELETE", "/api/projects/aa");
    EXPECT_EQ(call("DELETE", "/api/projects/trash/aa").body, R"({"ok":true})");
    // No trash route takes this address, so it reaches the project whose id is "trash".
    const Reply dup = call("POST", "/api/projects/trash/duplicate");
    EXPECT_EQ(j(dup.body).at("name"), "T (копия)");
    // Every change to the list is told; emptying and purging the trash are not.
    const std::string copy(j(dup.body).at("id").as_string());
    // The four events come from the two deletions, the restoring between them and the copy, in
    // that order. Only the first request named an origin.
    EXPECT_EQ(events(),
              (std::vector<std::string>{
                  R"({"type":"project-change","id":"aa","change":"deleted","origin":"tab-3"})",
                  R"({"type":"project-change","id":"aa","change":"restored","origin":""})",
                  R"({"type":"project-change","id":"aa","change":"deleted","origin":""})",
                  R"({"type":"project-change","id":")" + copy + R"(","change":"created","origin":""})"}));
}

}  // namespace
}  // namespace velmora::projects::testing
