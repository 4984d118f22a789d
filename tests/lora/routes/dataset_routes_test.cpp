// The dataset routes over real sockets: the record, pictures in (files and
// library items) and out, settings and caption batches, removal, the
// families, with every refusal checked against its declaration.
#include "lora/routes/lora_routes_fixture.hpp"

namespace velmora::lora {
namespace {

using namespace testing;

// Sends real requests to the dataset routes and checks a change in the reply, in the store or its
// files, and in the events. Most tests begin with upload, which sends one event for the whole
// batch, so a test that counts events finds those of its own requests from index 1 on. The refusal
// tables share one rule: a refused request leaves the dataset as it was, even when part of what it
// carried was valid.
TEST_F(LoraRoutesTest, PicturesGoInInOrderAndComeOutAsPng) {
    EXPECT_EQ(body_json(call("GET", "/api/lora")).at("images").as_array().size(), 0u);
    // The names are out of alphabetical order on purpose of the check: b.png stays first, so the
    // record follows the order of sending, and the width of 9 confirms which picture it is.
    const auto ids = upload({{"files", "b.png", picture(9, 5)}, {"files", "a.png", picture(4, 4)}});
    ASSERT_EQ(ids.size(), 2u);
    const Json record = body_json(call("GET", "/api/lora"));
    const JsonArray& images = record.at("images").as_array();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(id_of(images[0]), ids[0]);
    EXPECT_EQ(images[0].at("width").as_int64(), 9);
    EXPECT_EQ(images[0].at("source").as_string(), "upload");
    EXPECT_EQ(record.at("limits").at("images").as_int64(), static_cast<std::int64_t>(MAX_IMAGES));
    EXPECT_EQ(record.at("settings").at("family").as_string(), "sdxl");

    const Reply png = call("GET", "/api/lora/images/" + ids[0]);
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.header("Content-Type").value_or(""), "image/png");
    // picture() puts these words in a tEXt chunk, which PNG stores uncompressed, so a plain search
    // of the bytes would find them had the chunk been kept.
    EXPECT_EQ(png.body.find("outside bytes"), std::string::npos);
    EXPECT_EQ(image::Image::decode(png.body).width(), 9);
    // The same address with thumb=1 gives a WebP, which is why the route has to declare a second
    // answer type.
    const Reply thumb = call("GET", "/api/lora/images/" + ids[0] + "?thumb=1");
    EXPECT_EQ(thumb.header("Content-Type").value_or(""), "image/webp");
    // Both types the picture comes in are declared.
    for (const auto& route : router.routes())
        if (route.pattern.text() == "/api/lora/images/{iid}" && route.method == "GET") {
            EXPECT_EQ(route.options.doc.answer_type, "image/png");
            EXPECT_EQ(route.options.doc.other_answer_types, std::vector<std::string>{"image/webp"});
        }
    // No clean-up has run, so there is no kept original to serve, and the answer is 404 instead of
    // the current picture.
    EXPECT_EQ(call("GET", "/api/lora/images/" + ids[0] + "?original=1").status, 404);

    // Two pictures in one form make one event that lists both.
    const auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].at("type").as_string(), "lora");
    EXPECT_EQ(ev[0].at("kind").as_string(), "images");
    EXPECT_EQ(ev[0].at("images").as_array().size(), 2u);
}

TEST_F(LoraRoutesTest, LibraryPicturesAreTakenByTheirIds) {
    const std::string item(lib->add(picture(6, 6), "upload").at("id").as_string());
    // The id is sent with spaces around it and ahead of the file. The source checked below has the
    // bare id, so the spaces are trimmed, and the file still comes first in the answer.
    const Reply r =
        call("POST", "/api/lora/images", MULTIPART,
             multipart({{"library_ids", "", " " + item + " "}, {"files", "a.png", picture(4, 4)}}));
    ASSERT_EQ(r.status, 200) << r.body;
    // The files first, then the library's pictures.
    EXPECT_EQ(body_json(r).at("images").at(0).at("source").as_string(), "upload");
    EXPECT_EQ(body_json(r).at("images").at(1).at("source").as_string(), "library:" + item);
}

// One refused upload. The flag form picks the content type: true sends the body as multipart,
// false as JSON.
struct AddRefusal {
    std::string_view name;
    bool form;
    std::string body;
    int status;
    std::string code;
    JsonObject params;  // the data its text names
};
class AddRefused : public LoraRoutesTest, public ::testing::WithParamInterface<AddRefusal> {};

// Checks the code and its data instead of the translated text, then looks at the store, the folder
// and the events, since a half-done upload could leave a trace in just one of them.
TEST_P(AddRefused, NothingIsAdded) {
    const AddRefusal& c = GetParam();
    const Reply r = c.form ? call("POST", "/api/lora/images", MULTIPART, c.body)
                           : call("POST", "/api/lora/images", JSON_BODY, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    const Json answer = body_json(r);
    EXPECT_EQ(answer.at("code"), Json(c.code)) << r.body;
    // Only the keys listed in the case are compared; with an empty params nothing is checked here.
    for (const auto& [key, value] : c.params) EXPECT_EQ(answer.at("params").at(key), value) << key;
    EXPECT_EQ(store.size(), 0u);
    EXPECT_TRUE(files_in(store.root() / "images").empty()) << "the good picture's files went too";
    EXPECT_TRUE(events().empty());
}

// In not_a_picture the good file comes first, so it has to be taken back when the second fails.
// The too_large body is one byte over the limit and is not an image either, yet the answer is 413
// and not 400: the size is judged before the content. A blank library id counts as none, and ids
// sent as JSON are not read.
INSTANTIATE_TEST_SUITE_P(
    Lora, AddRefused,
    ::testing::Values(
        AddRefusal{"no_files", true, multipart({{"note", "", "text"}}), 422, "no_pictures_given", {}},
        AddRefusal{"blank_id", true, multipart({{"library_ids", "", " "}}), 422, "no_pictures_given", {}},
        AddRefusal{"not_a_form", false, R"({"library_ids": ["0123456789ab"]})", 422, "no_pictures_given", {}},
        AddRefusal{"not_a_picture", true,
                   multipart({{"files", "good.png", picture(4, 4)}, {"files", "заметки.txt", "hello"}}), 400,
                   "unreadable_picture", JsonObject{{"name", "заметки.txt"}}},
        AddRefusal{"unknown_library_id", true, multipart({{"library_ids", "", "0123456789ab"}}), 404,
                   "library_picture_missing", JsonObject{{"id", "0123456789ab"}}},
        AddRefusal{"too_large", true,
                   multipart({{"files", "big.png", std::string(MAX_IMAGE_BYTES + 1, 'x')}}), 413,
                   "file_too_large", JsonObject{{"name", "big.png"}, {"limit", "50"}}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(LoraRoutesTest, SettingsAndACaptionBatchAreSavedBeforeTheAnswer) {
    const auto ids = upload({{"files", "a.png", picture(4, 4)}, {"files", "b.png", picture(4, 4)}});
    // One request changes two settings and a caption, and the caption's outer spaces are trimmed
    // before it is saved.
    const Reply r = json(
        "PATCH", "/api/lora",
        JsonObject{
            {"trigger", "ohwx"}, {"family", "sd15"}, {"captions", JsonObject{{ids[1], " ohwx, a cat "}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    const Json answer = body_json(r);
    EXPECT_EQ(answer.at("settings").at("trigger").as_string(), "ohwx");
    // The answer carries just the picture whose caption changed, not the whole dataset of two.
    ASSERT_EQ(answer.at("images").as_array().size(), 1u);
    EXPECT_EQ(answer.at("images").at(0).at("caption").as_string(), "ohwx, a cat");
    // Read back from the file, not from the store in memory.
    const LoraDataset reread(dir.path());
    EXPECT_EQ(reread.image(ids[1])->at("caption").as_string(), "ohwx, a cat");
    EXPECT_EQ(reread.settings().at("family").as_string(), "sd15");
    const auto ev = events();
    // One event for the upload, then two for the single PATCH: the settings first, the pictures
    // after.
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[1].at("kind").as_string(), "settings");
    EXPECT_EQ(ev[2].at("kind").as_string(), "images");
}

// One refused PATCH; both the body and the expected text may hold the placeholder for the
// picture's id.
struct PatchRefusal {
    std::string_view name;
    std::string body;  // @ID@: a picture's id
    int status;
    std::string detail;
};
class PatchRefused : public LoraRoutesTest, public ::testing::WithParamInterface<PatchRefusal> {};

// Most bodies pair a valid trigger "t" with one bad part. The trigger and the caption must still
// be empty afterwards, so the whole request has to be checked before any of it is applied.
TEST_P(PatchRefused, NothingChanges) {
    const std::string id = upload({{"files", "a.png", picture(4, 4)}}).at(0);
    std::string body = GetParam().body;
    if (const auto at = body.find("@ID@"); at != std::string::npos) body.replace(at, 4, id);
    std::string detail = GetParam().detail;
    // The text about a long caption names the picture, so the real id has to go in here too.
    if (const auto at = detail.find("@ID@"); at != std::string::npos) detail.replace(at, 4, id);
    const Reply r = call("PATCH", "/api/lora", JSON_BODY, body);
    EXPECT_EQ(r.status, GetParam().status) << r.body;
    EXPECT_EQ(body_json(r).at("detail"), Json(detail));
    EXPECT_EQ(store.settings().at("trigger").as_string(), "");
    EXPECT_EQ(store.image(id)->at("caption").as_string(), "");
}

// One character over the limit: 2001 letters against the 2000 named in the expected text.
const std::string LONG_CAPTION(MAX_CAPTION_CHARS + 1, 'a');

// In unknown_id the first caption is fine and the second names a missing picture, so neither may
// be saved. The long caption is joined from pieces: the raw string ends with the opening quote of
// the value, and the last piece closes it and both objects.
INSTANTIATE_TEST_SUITE_P(
    Lora, PatchRefused,
    ::testing::Values(
        PatchRefusal{"unknown_id", R"({"trigger": "t", "captions": {"@ID@": "x", "ffffffffffff": "y"}})", 404,
                     "Картинки ffffffffffff нет в датасете"},
        PatchRefusal{"caption_too_long", R"({"trigger": "t", "captions": {"@ID@": ")" + LONG_CAPTION + "\"}}",
                     422, "Подпись картинки @ID@ длиннее 2000 символов"},
        PatchRefusal{"unknown_family", R"({"trigger": "t", "family": "sd9"})", 422,
                     "Неизвестное семейство моделей: sd9"},
        PatchRefusal{"slash_in_trigger", R"({"trigger": "a/b"})", 422,
                     "Недопустимое значение «trigger»: без знаков / \\ : * ? \" < > | — из него складывается "
                     "имя папки"},
        PatchRefusal{"unknown_style", R"({"trigger": "t", "caption_style": "poems"})", 422,
                     "Недопустимое значение «caption_style»: sentences или tags"}),
    [](const auto& i) { return std::string(i.param.name); });

// A wrong type is answered differently from a wrong value: detail is a list here, and loc gives
// the path to the bad field down to the picture's id.
TEST_F(LoraRoutesTest, ACaptionThatIsNotTextIsAValidationError) {
    const std::string id = upload({{"files", "a.png", picture(4, 4)}}).at(0);
    const Reply r = json("PATCH", "/api/lora", JsonObject{{"captions", JsonObject{{id, 5}}}});
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(body_json(r).at("detail").at(0).at("loc"), (JsonArray{"body", "captions", Json(id)}));
}

TEST_F(LoraRoutesTest, PicturesAreRemovedOneByOneOrAllAtOnce) {
    const auto ids = upload({{"files", "a.png", picture(4, 4)},
                             {"files", "b.png", picture(4, 4)},
                             {"files", "c.png", picture(4, 4)}});
    // The first removal succeeds and a repeat gives 404, so a missing picture is reported and not
    // passed over in silence.
    EXPECT_EQ(call("DELETE", "/api/lora/images/" + ids[1]).body, R"({"ok":true})");
    EXPECT_EQ(call("DELETE", "/api/lora/images/" + ids[1]).status, 404);
    EXPECT_EQ(call("GET", "/api/lora/images/" + ids[1]).status, 404);
    // One file for each picture that is left: three were added and one is gone.
    EXPECT_EQ(files_in(store.root() / "images").size(), 2u);
    EXPECT_EQ(call("DELETE", "/api/lora").body, R"({"ok":true})");
    EXPECT_EQ(store.size(), 0u);
    EXPECT_TRUE(files_in(store.root() / "images").empty());
    const auto ev = events();
    ASSERT_EQ(ev.size(), 3u);
    // Each removal sends the ids it took out. The second lists the first and third pictures in
    // dataset order, without the one removed earlier.
    EXPECT_EQ(ev[1].at("ids"), (JsonArray{Json(ids[1])}));
    EXPECT_EQ(ev[2].at("ids"), (JsonArray{Json(ids[0]), Json(ids[2])}));
}

TEST_F(LoraRoutesTest, FamiliesComeWithTheirTrainingResolution) {
    const Json families = body_json(call("GET", "/api/lora/models")).at("families");
    // Collected by id, so the test does not depend on the order of the families, and at() throws
    // if one of the three is missing.
    std::map<std::string, std::int64_t> resolution;
    for (const Json& f : families.as_array())
        resolution[std::string(f.at("id").as_string())] = f.at("resolution").as_int64();
    EXPECT_EQ(resolution.at("sd15"), 512);
    EXPECT_EQ(resolution.at("sdxl"), 1024);
    EXPECT_EQ(resolution.at("krea2"), 1024);
}

}  // namespace
}  // namespace velmora::lora
