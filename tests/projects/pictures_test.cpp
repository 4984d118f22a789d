// Project and work pictures, and deleting one 3D work.
#include "fixture.hpp"

#include "projects/names.hpp"

namespace velmora::projects::testing {
namespace {

// Stores projects with pictures and texture documents, then checks which files and JSON entries
// remain after a refusal or a delete. Unknown ids and names unfit for a file are both refused with
// NotFoundError. What `delete_work` returns is also compared with projects.json on disk, so the
// reply and the stored entry must agree.
class Pictures : public ProjectsTest {};

TEST_F(Pictures, FirstPictureOnAFirstRunStoresTheProject) {
    // There is no projects.json yet; `main` is accepted all the same, and its entry is written to
    // disk with the picture.
    projects->put_thumb("main", "PNG");
    ASSERT_TRUE(fs::exists(projects->file));
    EXPECT_EQ(stored_list()[0].at("id"), "main");
    EXPECT_EQ(read_file(thumb("main.png")), "PNG");
}

TEST_F(Pictures, RefusesUnknownProjectsAndUnsafeNames) {
    stored(
        R"([{"id": "aa", "name": "A", "doc": "canvas~aa"}, {"id": "../x", "name": "B", "doc": "canvas~b"}])");
    EXPECT_THROW(projects->put_thumb("zz", "P"), NotFoundError);
    EXPECT_THROW(projects->put_work_thumb("zz", "k", "P"), NotFoundError);
    // An edited file may hold an id that is no safe file name.
    EXPECT_THROW(projects->put_thumb("../x", "P"), NotFoundError);
    // Caught by hand to read the error's id: it carries the refused work key, here empty, and not
    // the project id "aa".
    try {
        projects->put_work_thumb("aa", "", "P");
        ADD_FAILURE();
    } catch (const NotFoundError& e) {
        EXPECT_EQ(e.id, "");
    }
    EXPECT_TRUE(fs::is_empty(projects->thumbs));
    EXPECT_FALSE(fs::exists(root() / "x.png"));
    projects->put_work_thumb("aa", "m/body.glb", "W");
    EXPECT_EQ(read_file(thumb("w_aa_" + _fnv1a_36("m/body.glb") + ".png")), "W");
}

TEST_F(Pictures, DeleteWorkRemovesItsEntriesDocumentsAndPicture) {
    // The first two keys go, being the model itself and a part of it after "#". The last two
    // merely start with the same text and must stay.
    const std::string maps = R"({"m/body.glb": 1, "m/body.glb#head": 2, "m/body.glbx": 3, "m/body.glb2": 4})";
    std::string scene = R"({"model3d": "m/body.glb", "extra": 5)";
    for (const char* k : {"bodies", "clips", "fits", "bodyParts", "works", "sheets"})
        scene += ", \"" + std::string(k) + "\": " + maps;
    scene += "}";
    stored(R"([{"id": "aa", "name": "A", "doc": "canvas~aa", "modified": 1, "scene3d": )" + scene + "}]");
    // Documents are matched by the model in their extra, not by their names: h1 names a part of
    // the model and h2 the model itself, so both go. h3 has a longer model name and h4 no model,
    // so they stay.
    paint("uv~aa~h1", {"a"}, R"({"model": "m/body.glb#arm"})");
    paint("uv~aa~h2", {"a"}, R"({"model": "m/body.glb"})");
    paint("uv~aa~h3", {"a"}, R"({"model": "m/body.glb2"})");
    paint("uv~aa~h4", {"a"}, R"({})");
    // An unreadable document is left in place and does not stop the delete.
    write_file(root() / "uv~aa~h5.json", "not json");
    projects->put_work_thumb("aa", "m/body.glb", "W");

    const JsonObject r = projects->delete_work("aa", "m/body.glb");
    const Json& s = r.at("scene3d");
    EXPECT_EQ(s.at("model3d"), nullptr);
    EXPECT_EQ(s.at("extra"), 5);
    for (const char* k : {"bodies", "clips", "fits", "bodyParts", "works", "sheets"})
        EXPECT_EQ(s.at(k), j(R"({"m/body.glbx": 3, "m/body.glb2": 4})")) << k;
    EXPECT_FALSE(has_doc("uv~aa~h1"));
    EXPECT_FALSE(has_doc("uv~aa~h2"));
    EXPECT_TRUE(has_doc("uv~aa~h3"));
    EXPECT_TRUE(has_doc("uv~aa~h4"));
    EXPECT_TRUE(fs::exists(root() / "uv~aa~h5.json"));
    EXPECT_FALSE(fs::exists(*projects->work_thumb_path("aa", "m/body.glb")));
    EXPECT_EQ(stored_list()[0], Json(r));

    // Again: only `modified` changes.
    now = now + 10;
    JsonObject again = projects->delete_work("aa", "m/body.glb");
    EXPECT_EQ(again.at("modified"), Json(now.load()));
    // With the old stamp put back, one comparison of the whole entry shows that nothing else
    // changed.
    again["modified"] = r.at("modified");
    EXPECT_EQ(again, r);
}

TEST_F(Pictures, DeleteWorkKeepsAModelOfAPartAndFillsAMissingScene) {
    stored(R"([{"id": "aa", "name": "A", "doc": "canvas~aa", "scene3d": {"model3d": "m/body.glb#head"}},
               {"id": "bb", "name": "B", "doc": "canvas~bb"}])");
    // Unlike the map keys, `model3d` is cleared on an exact match, so the part "#head" survives
    // the delete of its model.
    EXPECT_EQ(projects->delete_work("aa", "m/body.glb").at("scene3d").at("model3d"), "m/body.glb#head");
    // A project without a scene gets a full one, even though the deleted key "k" was in none of
    // its maps.
    EXPECT_EQ(
        projects->delete_work("bb", "k").at("scene3d"),
        j(R"({"model3d": null, "bodies": {}, "clips": {}, "fits": {}, "bodyParts": {}, "works": {}, "sheets": {}})"));
    EXPECT_THROW(projects->delete_work("zz", "k"), NotFoundError);
}

}  // namespace
}  // namespace velmora::projects::testing
