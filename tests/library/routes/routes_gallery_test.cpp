/*
 * Sends real HTTP requests to the gallery routes and compares each answer with the library behind
 * them and with the events they broadcast. Items are mostly put in place through add or lib
 * directly, which broadcasts nothing, so events() holds just what the requests caused. Refusals
 * are checked for their form as well as their status. Tests that change something also repeat the
 * request or send a bad one, to show that it leaves no further event.
 */
#include "library/routes/routes_fixture.hpp"

namespace velmora::library {
namespace {

namespace t = testing;
using t::RoutesTest;
using Reply = t::Reply;

// Besides the status and the text, a refusal must carry a code that is a string. Its value is left
// open here.
void expect_refusal(const Reply& r, int status, std::string_view detail) {
    EXPECT_EQ(r.status, status) << r.body;
    const Json body = parse(r.body);
    EXPECT_EQ(body.at("detail"), Json(detail)) << r.body;
    EXPECT_TRUE(body.at("code").is_string()) << r.body;
}

TEST_F(RoutesTest, ListsWithTheLimitClampedAndFiltersApplied) {
    for (int i = 0; i < 3; ++i) add();
    const std::string fav = add();
    lib.set_favorite(fav, true);

    const auto all = t::body_json(call("GET", "/api/library?limit=500")).at("items").as_array();
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(all.front().at("id"), Json(fav));  // newest first
    // A limit of 0 is raised to 1 rather than refused or taken as no limit.
    EXPECT_EQ(t::body_json(call("GET", "/api/library?limit=0")).at("items").as_array().size(), 1u);
    // favorites=false means no filter, so the marked item is listed too: 4 items, not 3.
    EXPECT_EQ(t::body_json(call("GET", "/api/library?favorites=false")).at("items").as_array().size(), 4u);
    EXPECT_EQ(t::body_json(call("GET", "/api/library?favorites=true")).at("items").as_array().size(), 1u);
    EXPECT_EQ(t::body_json(call("GET", "/api/library?kind=upload")).at("items").as_array().size(), 0u);

    // Clamping applies to numbers out of range. Values that cannot be read as their type are
    // refused with 422.
    for (const char* bad : {"limit=ten", "before=soon", "favorites=maybe", "masked=2"})
        EXPECT_EQ(call("GET", std::string("/api/library?") + bad).status, 422) << bad;
}

TEST_F(RoutesTest, AnswersOneItemInFullForm) {
    const std::string plain = add();
    const std::string with_api = add(8, 8, t::obj(R"({"api_prompt": {"1": {"inputs": {}}}})"));
    const Json item = t::body_json(call("GET", "/api/library/" + plain));
    EXPECT_EQ(item.at("id"), Json(plain));
    EXPECT_FALSE(item.as_object().contains("api_prompt"));
    EXPECT_EQ(dumps_compact(t::body_json(call("GET", "/api/library/" + with_api)).at("api_prompt")),
              R"({"1":{"inputs":{}}})");
    expect_refusal(call("GET", "/api/library/0123456789ab"), 404, "Not found");
    // upload is the last part of a POST route, but in a GET it is read as an item id, and no item
    // has it.
    expect_refusal(call("GET", "/api/library/upload"), 404, "Not found");
}

TEST_F(RoutesTest, ServesThePictureWithItsCacheHeaderAndOptionalDownloadName) {
    const std::string id = add();
    const Reply inline_answer = call("GET", "/api/library/" + id + "/image");
    EXPECT_EQ(inline_answer.status, 200);
    EXPECT_EQ(inline_answer.header("Content-Type"), "image/png");
    EXPECT_EQ(inline_answer.header("Cache-Control"), "public, max-age=31536000, immutable");
    // Without this header a browser shows the picture in place. download=false must behave like a
    // missing parameter.
    EXPECT_FALSE(inline_answer.header("Content-Disposition"));
    EXPECT_EQ(inline_answer.body, t::read_file(*lib.path(id)));
    EXPECT_FALSE(call("GET", "/api/library/" + id + "/image?download=false").header("Content-Disposition"));

    const Reply download = call("GET", "/api/library/" + id + "/image?download=true");
    EXPECT_EQ(download.header("Content-Disposition"), "attachment; filename=\"velmora_" + id + ".png\"");

    // The row still exists after this, so the route has to check the file as well as the database.
    std::filesystem::remove(*lib.path(id));
    expect_refusal(call("GET", "/api/library/" + id + "/image"), 404, "Not found");
    expect_refusal(call("GET", "/api/library/0123456789ab/image"), 404, "Not found");
}

TEST_F(RoutesTest, ServesMasksAndThumbnailsOnlyWhenTheyExist) {
    const auto mask = t::encoded(t::solid(8, 8, {255}), ".png");
    const std::string with_mask(lib.add(t::rgb_png(8, 8), "generation", {}, mask).at("id").as_string());
    const std::string plain = add();

    const Reply thumb = call("GET", "/api/library/" + plain + "/thumb");
    EXPECT_EQ(thumb.status, 200);
    EXPECT_EQ(thumb.header("Content-Type"), "image/webp");
    EXPECT_EQ(thumb.header("Cache-Control"), "public, max-age=31536000, immutable");
    const Reply mask_answer = call("GET", "/api/library/" + with_mask + "/mask");
    EXPECT_EQ(mask_answer.status, 200);
    EXPECT_EQ(mask_answer.header("Content-Type"), "image/png");

    expect_refusal(call("GET", "/api/library/" + plain + "/mask"), 404, "Not found");
    std::filesystem::remove(lib.thumb_path(plain));
    expect_refusal(call("GET", "/api/library/" + plain + "/thumb"), 404, "Not found");
    // Ids other than letters and digits never reach the disk.
    std::filesystem::copy_file(lib.thumb_path(with_mask), dir.path() / "thumbs" / "a.b.webp");
    // The copy above means that a file named after the id a.b does exist, so a 404 for its
    // thumbnail comes from the check of the id. %5C and %2E are a backslash and a dot, which shows
    // that the check looks at the decoded id.
    for (const char* id : {"a.b", "a%5Cb", "a:b", "a%2Eb"}) {
        expect_refusal(call("GET", std::string("/api/library/") + id + "/thumb"), 404, "Not found");
        expect_refusal(call("GET", std::string("/api/library/") + id + "/mask"), 404, "Not found");
    }
}

TEST_F(RoutesTest, PatchWritesTheFavouriteMarkEveryTime) {
    const std::string id = add();
    const auto patch = [&](std::string body) {
        return call("PATCH", "/api/library/" + id, t::JSON_BODY, body);
    };

    // The word "yes" is accepted as true.
    const Reply set = patch(R"({"favorite": "yes"})");
    EXPECT_EQ(set.status, 200);
    EXPECT_EQ(t::body_json(set).at("favorite"), true);
    // A body without favorite clears the mark instead of leaving it alone, and it still broadcasts
    // the item.
    const Reply cleared = patch("{}");
    EXPECT_EQ(t::body_json(cleared).at("favorite"), false);
    EXPECT_FALSE(t::body_json(cleared).as_object().contains("api_prompt"));
    const auto sent = events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].at("type"), "item_updated");
    EXPECT_EQ(sent[1].at("item"), t::body_json(cleared));

    expect_refusal(call("PATCH", "/api/library/0123456789ab", t::JSON_BODY, R"({"favorite": true})"), 404,
                   "Not found");
    // A body that is not an object is refused before anything is written, so the number of events
    // stays at 2.
    EXPECT_EQ(patch("[1]").status, 422);
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(RoutesTest, DeleteAnswersOkOnceAndThenNotFound) {
    const std::string id = add();
    const Reply first = call("DELETE", "/api/library/" + id);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"ok":true})");
    expect_refusal(call("DELETE", "/api/library/" + id), 404, "Not found");
    const auto sent = events();
    // Two DELETE requests but one event: the refused one announces nothing.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(dumps_compact(sent[0]), R"({"type":"item_deleted","id":")" + id + R"("})");
}

TEST_F(RoutesTest, UploadStoresAPictureUnderItsFileName) {
    const Reply r = call("POST", "/api/library/upload", t::MULTIPART,
                         t::multipart("file", "кот.png", t::rgb_png(12, 10)));
    ASSERT_EQ(r.status, 200) << r.body;
    const Json item = t::body_json(r);
    EXPECT_EQ(item.at("kind"), "upload");
    EXPECT_EQ(item.at("prompt"), "кот.png");
    EXPECT_EQ(item.at("width"), 12);
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("type"), "item");
    // The event carries the same object as the answer, so other clients can show the item without
    // asking for it.
    EXPECT_EQ(sent[0].at("item"), item);
}

TEST_F(RoutesTest, UploadRefusesWhatIsNoPictureAndMissingParts) {
    expect_refusal(
        call("POST", "/api/library/upload", t::MULTIPART, t::multipart("file", "notes.txt", "hello")), 415,
        "Not an image");
    // 415 is for a file that is no picture, 422 for a form without a usable file part. Here the
    // part has the wrong name, and below it has no file name and so counts as plain text.
    EXPECT_EQ(
        call("POST", "/api/library/upload", t::MULTIPART, t::multipart("other", "a.png", t::rgb_png(4, 4)))
            .status,
        422);
    EXPECT_EQ(
        call("POST", "/api/library/upload", t::MULTIPART, t::multipart("file", std::nullopt, "text")).status,
        422);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(lib.list().empty());
}

TEST_F(RoutesTest, UploadRefusesABodyPastTheLimitBeforeReadingIt) {
    // A raw client is needed because the announced body is never sent. The server has to refuse on
    // Content-Length alone, one byte past the limit; if it waited for the body, no 413 would come.
    net::test::Client client(server.port());
    client.send_raw(
        "POST /api/library/upload HTTP/1.1\r\nHost: localhost\r\n"
        "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
        std::to_string(MAX_UPLOAD_BODY + 1) + "\r\n\r\n");
    EXPECT_EQ(client.read().status, 413);
}

}  // namespace
}  // namespace velmora::library
