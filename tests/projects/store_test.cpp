// The project list: first run, seeded scene, listing, creation, changes and
// the bytes of projects.json.
#include "fixture.hpp"

#include "core/py.hpp"

namespace velmora::projects::testing {
namespace {

// Adds nothing to the base fixture; it gives the plain tests a suite name apart from the
// parametrized suites below.
class Store : public ProjectsTest {};

// Without a file, list() answers with a made-up project "main" on the document "canvas". Merely
// looking must not create projects.json, and width is left out because nothing has been painted.
TEST_F(Store, FirstRunListsMainWithoutWritingTheFile) {
    const JsonArray first = projects->list();
    ASSERT_EQ(first.size(), 1u);
    const JsonObject& p = first[0].as_object();
    EXPECT_EQ(p.at("id"), "main");
    EXPECT_EQ(p.at("name"), "My First Project");
    EXPECT_EQ(p.at("doc"), "canvas");
    EXPECT_EQ(p.at("created"), Json(now.load()));
    EXPECT_EQ(p.at("scene3d"),
              j(R"({"model3d": null, "bodies": {}, "clips": {}, "fits": {}, "bodyParts": {}, "works": {}})"));
    EXPECT_FALSE(p.contains("width"));
    EXPECT_EQ(p.at("worked3d"), JsonArray());
    EXPECT_EQ(p.at("thumb"), nullptr);
    EXPECT_FALSE(fs::exists(projects->file));
    // As the project was not saved, its time is made anew on each listing and follows the clock.
    now = now + 5;
    EXPECT_EQ(projects->list()[0].at("modified"), Json(now.load()));
}

// Once a canvas exists, the made-up project takes its time and its size from it.
TEST_F(Store, FirstRunTakesTheCanvasTime) {
    const double t = now - 1000;
    // Painting happens with the clock set back and listing 1000 seconds later, so the expected
    // time can only come from the canvas.
    now = t;
    paint("canvas", {"a"});
    now = t + 1000;
    const JsonObject p = projects->list()[0].as_object();
    EXPECT_EQ(p.at("created"), Json(t));
    EXPECT_EQ(p.at("width"), 640);
    EXPECT_EQ(p.at("height"), 480);
    EXPECT_EQ(p.at("layers"), 1);
}

// An empty state means that none is stored before the listing.
struct SeedCase {
    std::string_view name, state, scene;
};
class Seed : public ProjectsTest, public ::testing::WithParamInterface<SeedCase> {};
TEST_P(Seed, MakesTheMainScene) {
    if (!GetParam().state.empty()) store->put_state(obj(GetParam().state), "t");
    EXPECT_EQ(projects->list()[0].at("scene3d"), j(GetParam().scene));
}
// Only the model and the bodies are taken over from the state; its fits are dropped. An empty text
// is kept as the model, but a number becomes null, and bodies that are not an object become an
// empty map.
INSTANTIATE_TEST_SUITE_P(
    Store, Seed,
    ::testing::Values(
        SeedCase{
            "from_state", R"({"model3d": "m.glb", "bodies": {"m.glb": {"h": 1}}, "fits": {"x": 1}})",
            R"({"model3d": "m.glb", "bodies": {"m.glb": {"h": 1}}, "clips": {}, "fits": {}, "bodyParts": {}, "works": {}})"},
        SeedCase{"empty_text_model", R"({"model3d": ""})",
                 R"({"model3d": "", "bodies": {}, "clips": {}, "fits": {}, "bodyParts": {}, "works": {}})"},
        SeedCase{"odd_types", R"({"model3d": 3, "bodies": [1]})",
                 R"({"model3d": null, "bodies": {}, "clips": {}, "fits": {}, "bodyParts": {}, "works": {}})"},
        SeedCase{
            "no_state", "",
            R"({"model3d": null, "bodies": {}, "clips": {}, "fits": {}, "bodyParts": {}, "works": {}})"}),
    [](const auto& i) { return std::string(i.param.name); });

// Creating a project saves the whole list, including "main" with the scene it has at that moment.
// From then on the file decides, so the change to b.glb has no effect.
TEST_F(Store, SavedSeedNoLongerFollowsTheState) {
    store->put_state(obj(R"({"model3d": "a.glb"})"), "t");
    projects->create("x");
    store->put_state(obj(R"({"model3d": "b.glb"})"), "t");
    for (const Json& p : projects->list())
        if (p.at("id") == "main") {
            EXPECT_EQ(p.at("scene3d").at("model3d"), "a.glb");
        }
}

// One listed project stands for the made-up "main", since none of these files holds a usable
// record.
struct FileCase {
    std::string_view name, bytes;
    std::size_t listed;
};
class FileForms : public ProjectsTest, public ::testing::WithParamInterface<FileCase> {};
TEST_P(FileForms, List) {
    write_file(projects->file, GetParam().bytes);
    EXPECT_EQ(projects->list().size(), GetParam().listed);
}
// A valid empty list is taken at its word and lists nothing. An object, cut-off JSON and a byte
// that is not UTF-8 are treated as if there were no list.
INSTANTIATE_TEST_SUITE_P(Store, FileForms,
                         ::testing::Values(FileCase{"empty_list", "[]", 0}, FileCase{"object", "{}", 1},
                                           FileCase{"not_json", "[{", 1},
                                           FileCase{"not_utf8", "[\"\xff\"]", 1}),
                         [](const auto& i) { return std::string(i.param.name); });

// Saving would overwrite what might still be recovered by hand, so the old bytes are first moved
// to a file of their own.
TEST_F(Store, DamagedFileIsSetAsideBeforeTheFirstSave) {
    write_file(projects->file, "[{\"id\": \"a\"");
    projects->create("x");
    // The made-up "main" is saved together with the new project.
    EXPECT_EQ(stored_list().size(), 2u);
    // The middle part of the name is not fixed, so the file is found by its beginning and its
    // ending.
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(root()))
        if (e.path().filename().string().starts_with("projects.json.") && e.path().extension() == ".bad")
            aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), "[{\"id\": \"a\"");
}

// A project is listed under the latest of its own time and those of its works. The empty work key
// is dropped together with its 500, the text "150.5" is read as a number, and "abc" counts as 0.
TEST_F(Store, ListingAddsWorkTimesAndOrders) {
    stored(R"([
        {"id": "a", "name": "A", "doc": "canvas~a", "created": 1, "modified": 50,
         "scene3d": {"works": {"m": 100, "": 500, "n": "abc", "o": "150.5"}}},
        {"id": "b", "name": "B", "doc": "canvas~b", "created": 1, "modified": 300},
        {"id": "c", "name": "C", "doc": "canvas~c", "created": 1},
        {"id": "d", "name": "D", "doc": "canvas~d", "created": 1, "modified": 300,
         "scene3d": {"works": {"x": 7, "y": 7}}}])");
    const double saved = now;
    // The painting is to be dated 200, later than the 100 stored for work "m" but earlier than the
    // 300 of projects b and d.
    now = 200;
    // The document belongs to project "a" through its name. The part of the model after "#" is cut
    // off, so the painting counts for work "m".
    paint("uv~a~h1", {"t"}, R"({"model": "m#part"})");
    now = saved;
    const JsonArray l = projects->list();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0].at("id"), "b");  // equal times keep the file order
    EXPECT_EQ(l[1].at("id"), "d");
    EXPECT_EQ(l[2].at("id"), "a");
    EXPECT_EQ(l[3].at("id"), "c");  // no time at all comes last
    EXPECT_EQ(l[1].at("worked3d"), j(R"(["x", "y"])"));
    EXPECT_EQ(l[2].at("worked3d"), j(R"(["m", "o", "n"])"));
    EXPECT_EQ(l[2].at("works3d"), j(R"([{"key": "m", "modified": 200.0}, {"key": "o", "modified": 150.5},
                                        {"key": "n", "modified": 0.0}])"));
    // The latest of 50, 200, 150.5 and 0. If the dropped entry with 500 still counted, "a" would
    // also move to the top of the list.
    EXPECT_EQ(py_float(l[2].at("modified")), 200.0);
    // A record without a scene is listed with an empty one; the file keeps it as it was.
    EXPECT_EQ(l[0].at("scene3d").as_object().size(), 7u);
    // The file is in its own order, where "b" is the second record.
    EXPECT_FALSE(stored_list()[1].as_object().contains("scene3d"));
}

// The fraction is cut off and not rounded: .75 would otherwise give the next second.
TEST_F(Store, ListingGivesThePictureTimeInWholeSeconds) {
    stored(R"([{"id": "a", "name": "A", "doc": "canvas~a", "created": 1, "modified": 1}])");
    write_file(thumb("a.png"), "png");
    ASSERT_TRUE(shared::set_mtime(thumb("a.png"), 1700000000.75));
    EXPECT_EQ(projects->list()[0].at("thumb"), 1700000000);
}

// The width is replaced where it stands, before the name, and members the record lacks are added
// at the end. The text is compared whole, so a changed order of members fails the test.
TEST_F(Store, ListingTextKeepsEachRecordsMembersInTheirPlaces) {
    stored(
        R"([{"id": "a", "width": 1, "name": "A", "doc": "canvas~a", "modified": 5, "x": [1, {"y": "ж"}]}])");
    paint("canvas~a", {"t"});
    // The time is written by the same number formatting as the listing, so both texts agree to the
    // last digit.
    const std::string t = dumps_compact(Json(now.load()));
    EXPECT_EQ(
        projects->list_json(),
        R"([{"id":"a","width":640,"name":"A","doc":"canvas~a","modified":)" + t +
            R"(,"x":[1,{"y":"ж"}],"scene3d":{"model3d":null,"bodies":{},"clips":{},"fits":{},"bodyParts":{},)"
            R"("works":{},"sheets":{}},"height":480,"layers":1,"worked3d":[],"works3d":[],"thumb":null}])");
}

// The first listing gives the store a chance to remember its answer. The new file has the same
// size, so comparing sizes would not reveal the change.
TEST_F(Store, ListingSeesChangesMadeBehindItsBack) {
    stored(R"([{"id": "a", "name": "A", "doc": "canvas~a", "created": 1, "modified": 1}])");
    paint("canvas~a", {"t"});
    ASSERT_EQ(projects->list()[0].at("name"), "A");
    // Rewritten in place with the same size, then a document changed.
    write_file(projects->file,
               R"([{"id": "a", "name": "B", "doc": "canvas~a", "created": 1, "modified": 1}])");
    // The document is replaced directly, past the store. It has a frame but no layers, so the
    // count falls from one to zero.
    write_file(root() / "canvas~a.json", R"({"rev":1,"meta":{"frame":{"w":3,"h":2}}})");
    const JsonObject p = projects->list()[0].as_object();
    EXPECT_EQ(p.at("name"), "B");
    EXPECT_EQ(p.at("width"), 3);
    EXPECT_EQ(p.at("layers"), 0);
}

// The list is reached through a link, so its contents can change while nothing changes in the
// project folder itself.
TEST_F(Store, AListLinkedElsewhereIsFollowed) {
    const fs::path elsewhere = tmp.path() / "elsewhere.json";
    write_file(elsewhere, R"([{"id": "a", "name": "A", "doc": "canvas~a"}])");
    fs::create_symlink(elsewhere, projects->file);
    ASSERT_EQ(projects->list()[0].at("name"), "A");
    // Asked a second time so that an answer kept from the first call would be in use before the
    // target changes.
    ASSERT_EQ(projects->list()[0].at("name"), "A");
    write_file(elsewhere, R"([{"id": "a", "name": "B", "doc": "canvas~a"}])");  // no event in the folder
    EXPECT_EQ(projects->list()[0].at("name"), "B");
}

// Without a name the number is the count of projects plus one, here 3 + 1. The new record goes to
// the end of the file, but it is listed first because the others have no time at all.
TEST_F(Store, CreateNamesAndAppends) {
    stored(R"([{"id": "a", "name": "A", "doc": "canvas~a"}, {"id": "b", "name": "B", "doc": "canvas~b"},
               {"id": "c", "name": "C", "doc": "canvas~c"}])");
    const JsonObject p = projects->create(std::nullopt);
    EXPECT_EQ(p.at("name"), "Project 4");
    EXPECT_EQ(p.at("id").as_string().size(), 10u);
    EXPECT_EQ(p.at("doc"), Json("canvas~" + std::string(p.at("id").as_string())));
    EXPECT_EQ(stored_list().back(), Json(p));
    EXPECT_EQ(projects->list()[0].at("id"), p.at("id"));
    // The store keeps the spaces of a given name; the create route answers with them already
    // trimmed.
    EXPECT_EQ(projects->create("  spaced  ").at("name"), "  spaced  ");
}

// The patch and the expectation own their text, because some rows are put together at run time.
struct UpdateCase {
    std::string_view name;
    std::string patch, expect;  // expect: the record's name and scene3d
    bool modified_moves;
};
class Update : public ProjectsTest, public ::testing::WithParamInterface<UpdateCase> {};
// The starting record has the time 5, so modified_moves tells whether the patch counts as work on
// the project. What update() returns must also be what the file holds.
TEST_P(Update, Applies) {
    stored(R"([{"id": "a", "name": "Old", "doc": "canvas~a", "created": 1, "modified": 5,
                "scene3d": {"model3d": "m", "bodies": {"a": 1, "c": 3}, "works": {"m": 1}, "odd": true}}])");
    const JsonObject r = projects->update("a", obj(GetParam().patch));
    // Only the name and the scene are compared with the table. The time varies with the clock and
    // is checked separately.
    JsonObject got;
    got["name"] = r.at("name");
    got["scene3d"] = r.at("scene3d");
    EXPECT_EQ(Json(got), j(GetParam().expect));
    EXPECT_EQ(r.at("modified") != Json(5), GetParam().modified_moves);
    EXPECT_EQ(stored_list()[0], Json(r));
}
// This is the scene of the stored record above and must match it. The unknown member "odd" has to
// survive every kind of patch.
constexpr std::string_view SCENE =
    R"({"model3d": "m", "bodies": {"a": 1, "c": 3}, "works": {"m": 1}, "odd": true})";
std::string with_scene(std::string_view name, std::string_view scene) {
    return "{\"name\": \"" + std::string(name) + "\", \"scene3d\": " + std::string(scene) + "}";
}
const std::string OLD = with_scene("Old", SCENE);
const std::string CUT = with_scene(std::string(80, 'x'), SCENE);
// In a merge a null removes its key, so "a" goes, "b" is added and "c" stays.
const std::string MERGED =
    with_scene("Old", R"({"model3d": "m", "bodies": {"c": 3, "b": {}}, "works": {"m": 1}, "odd": true})");
// Without merge the sent map takes the place of the old one: "c" is gone and the null for "a" is
// kept as a plain value. Maps that the patch does not name stay as they were.
const std::string REPLACED =
    with_scene("Old", R"({"model3d": "m", "bodies": {"a": null, "b": {}}, "works": {"m": 1}, "odd": true})");
const std::string CLEARED =
    with_scene("Old", R"({"model3d": null, "bodies": {"a": 1, "c": 3}, "works": {"m": 1}, "odd": true})");
// One space, 100 letters and one space. Trimming has to come before the cut to 80, otherwise the
// leading space would use up a place and only 79 letters would remain.
const std::string PADDED = "{\"name\": \" " + std::string(100, 'x') + " \"}";
INSTANTIATE_TEST_SUITE_P(
    Store, Update,
    ::testing::Values(
        UpdateCase{"empty_patch", "{}", OLD, false},
        UpdateCase{"blank_name", R"({"name": " \u3000 "})", OLD, false},
        UpdateCase{"number_name", R"({"name": 5})", OLD, false},
        UpdateCase{"name_trimmed", R"({"name": "  New  "})", with_scene("New", SCENE), false},
        UpdateCase{"name_cut_to_80", PADDED, CUT, false},
        UpdateCase{"merge", R"({"scene3d": {"merge": true, "bodies": {"a": null, "b": {}}}})", MERGED, true},
        UpdateCase{"replace", R"({"scene3d": {"bodies": {"a": null, "b": {}}}})", REPLACED, true},
        UpdateCase{"model_cleared", R"({"scene3d": {"model3d": null}})", CLEARED, true},
        UpdateCase{"model_number_ignored", R"({"scene3d": {"model3d": 4, "works": [1]}})", OLD, true},
        UpdateCase{"touch", R"({"touch": true})", OLD, true}),
    [](const auto& i) { return std::string(i.param.name); });

// The lookup has to fail before anything is saved, so the file stays the same byte for byte.
TEST_F(Store, UpdateOfAnUnknownIdWritesNothing) {
    stored(R"([{"id": "a", "name": "A", "doc": "canvas~a"}])");
    const std::string before = read_file(projects->file);
    EXPECT_THROW(projects->update("zz", obj(R"({"name": "x"})")), NotFoundError);
    EXPECT_EQ(read_file(projects->file), before);
}

// The patch is applied to a complete empty scene, so the members it does not mention are stored as
// well.
TEST_F(Store, UpdateOfAScenelessMainStartsFromAnEmptyScene) {
    stored(R"([{"id": "main", "name": "A", "doc": "canvas"}])");
    const JsonObject r = projects->update("main", obj(R"({"scene3d": {"fits": {"k": 1}}})"));
    EXPECT_EQ(
        r.at("scene3d"),
        j(R"({"model3d": null, "bodies": {}, "clips": {}, "fits": {"k": 1}, "bodyParts": {}, "works": {}, "sheets": {}})"));
}

// The file must match Python's output exactly: 1.5 and 2 keep their kinds, 1e16 is written as
// 1e+16, empty containers stay on one line and no newline ends the file. The integer "big" does
// not fit into 64 bits and must still keep all its digits.
TEST_F(Store, FileBytesAreThoseOfPython) {
    write_file(
        projects->file,
        R"([{"id":"a1","name":"x","doc":"canvas~a1","created":1.5,"modified":2,"scene3d":{"model3d":null,"bodies":{},"works":{"m":1e-05, "n": 1e16}},"extra":[1,{},[]],"big":12345678901234567890}])");
    // Renaming one project writes the whole file again, which is what turns the compact input into
    // the indented form. It does not move the time, so modified stays 2.
    projects->update("a1", obj(R"({"name": "Проект «1» \"q\""})"));
    // json.dumps(items, indent=1, ensure_ascii=False)
    EXPECT_EQ(read_file(projects->file),
              "[\n {\n  \"id\": \"a1\",\n  \"name\": \"Проект «1» \\\"q\\\"\",\n  \"doc\": \"canvas~a1\",\n"
              "  \"created\": 1.5,\n  \"modified\": 2,\n  \"scene3d\": {\n   \"model3d\": null,\n   "
              "\"bodies\": {},\n"
              "   \"works\": {\n    \"m\": 1e-05,\n    \"n\": 1e+16\n   }\n  },\n  \"extra\": [\n   1,\n   "
              "{},\n   []\n"
              "  ],\n  \"big\": 12345678901234567890\n }\n]");
}

}  // namespace
}  // namespace velmora::projects::testing
