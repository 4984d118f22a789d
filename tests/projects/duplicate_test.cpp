// Duplicating projects: documents copied with linked tiles, the legacy
// texture document, pictures, and failures part way.
#include "fixture.hpp"

#include "projects/names.hpp"
#include "projects/tile_link.hpp"

#include <sys/stat.h>

namespace velmora::projects::testing {
namespace {

// Duplicates a project seeded through the fixture and checks what lands on disk: the new list
// entry, the copied documents, their tile files and the pictures. The hard-link count from stat
// tells a tile shared with its source (2) from a file of its own (1). Tests store their documents
// and pictures first, then call `duplicate`, and build the expected names from the id it returns,
// which is not known beforehand.
nlink_t links(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_nlink;
}

class Duplicate : public ProjectsTest {
protected:
    void TearDown() override {
        // The link function is set outside the project object, so it outlives the fixture; without
        // this call the replacement from one test would still be in place for the next.
        detail::set_link_for_test({});
        ProjectsTest::TearDown();
    }
    std::string nid(const JsonObject& copy) { return std::string(copy.at("id").as_string()); }
};

TEST_F(Duplicate, CopiesDocumentsWithLinkedTiles) {
    stored(R"([{"id": "aa", "name": "A", "doc": "canvas~aa", "created": 1, "modified": 1, "extra": 1,
                "scene3d": {"model3d": "m", "works": {"m": 3}}}])");
    paint("canvas~aa", {"t1", "t2"});
    const double painted = now;
    // The clock moves on by 100 between painting and copying. A source tile whose time was not
    // refreshed would still be dated near `painted` and fail the check for more than `painted` +
    // 50 at the end.
    now = now + 100;
    const JsonObject copy = projects->duplicate("aa");
    const std::string id = nid(copy);
    EXPECT_EQ(copy.at("name"), "A (копия)");
    EXPECT_EQ(copy.at("doc"), Json("canvas~" + id));
    EXPECT_EQ(copy.at("created"), copy.at("modified"));
    EXPECT_EQ(copy.at("scene3d"), j(R"({"model3d": "m", "works": {"m": 3}})"));
    // The six are id, name, doc, created, modified and scene3d; `extra` is dropped.
    EXPECT_EQ(copy.size(), 6u);  // nothing else of the source is carried over
    EXPECT_EQ(stored_list().back(), Json(copy));

    const auto rec = store->doc("canvas~" + id);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->at("rev"), 1);
    EXPECT_EQ(rec->at("origin"), "copy");
    // A tile entry is a pair with the key second. The part before the colon changes with the
    // document and the tile name stays: canvas~aa:t1 becomes canvas~<id>:t1.
    EXPECT_EQ(rec->at("meta").at("layers").at(0).at("tiles").at(0).at(1), Json("canvas~" + id + ":t1"));
    const fs::path tile = store->_tile_path("canvas~" + id + ":t1");
    EXPECT_EQ(links(tile), 2u);
    // `paint` builds the bytes from the key, so the old key in the content shows that the copy's
    // tile came from the source.
    EXPECT_EQ(read_file(tile), "bytes of canvas~aa:t1");
    // One file: the source's time is refreshed too.
    EXPECT_GT(shared::file_status(store->_tile_path("canvas~aa:t1"))->mtime(), painted + 50);
}

TEST_F(Duplicate, CopiesBytesWhenLinkingFails) {
    stored(R"([{"id": "aa", "name": "A", "doc": "canvas~aa"}])");
    paint("canvas~aa", {"t1"});
    // The replacement reports an error without linking, as across two file systems, so `duplicate`
    // has to copy the bytes: the tile still reads the same, but its link count is 1.
    detail::set_link_for_test(
        [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::cross_device_link); });
    const std::string id = nid(projects->duplicate("aa"));
    const fs::path tile = store->_tile_path("canvas~" + id + ":t1");
    EXPECT_EQ(links(tile), 1u);
    EXPECT_EQ(read_file(tile), "bytes of canvas~aa:t1");
}

TEST_F(Duplicate, LinksALegacyFlatTileIntoTheFolderLayout) {
    stored(R"([{"id": "aa", "name": "A", "doc": "canvas~aa"}])");
    // In the flat layout the tile canvas~aa:t9 is the file canvas~aa~t9 directly in the tiles
    // folder, with a tilde for the colon. It is written by hand because `put_tile` is not the way
    // to get this layout.
    write_file(store->tiles / "canvas~aa~t9", "flat");
    JsonObject meta = obj(
        R"({"layers": [{"tiles": [[0, "canvas~aa:t9"], [0, "canvas~aa:gone"]]}], "history": {"undo": []}})");
    // The document names `gone`, which has no file, so it is put with the tile check skipped.
    store->put_doc("canvas~aa", meta, nullptr, "t", std::nullopt, shared::TileCheck::skip_for_copy);
    const std::string id = nid(projects->duplicate("aa"));
    ASSERT_TRUE(store->tile("canvas~aa:t9")) << "the store reads the flat layout";
    EXPECT_EQ(read_file(store->_tile_path("canvas~" + id + ":t9")), "flat");
    const auto rec = store->doc("canvas~" + id);
    EXPECT_FALSE(rec->at("meta").as_object().contains("history"));
    // A tile that is not stored is named by the copy all the same.
    EXPECT_EQ(rec->at("meta").at("layers").at(0).at("tiles").at(1).at(1), Json("canvas~" + id + ":gone"));
}

TEST_F(Duplicate, FirstProjectWithTheLegacyTextureDocument) {
    stored(R"([{"id": "main", "name": "M", "doc": "canvas"}])");
    paint("canvas", {"c"});
    // Both "uv", through the model in its extra, and "uv~" + h lead to the same copy name,
    // uv~<id>~h. Four source documents therefore gain three copies, and seven names are expected,
    // not eight.
    const std::string h = _fnv1a_36("m/body.glb#p");
    paint("uv", {"u"}, R"({"model": "m/body.glb#p"})");
    paint("uv~" + h, {"v"}, R"({"model": "m/body.glb#p"})");
    paint("uv~other", {"w"});
    const std::string id = nid(projects->duplicate("main"));
    std::vector<std::string> docs = store->list_docs();
    std::sort(docs.begin(), docs.end());
    std::vector<std::string> expected = {
        "canvas", "canvas~" + id, "uv", "uv~" + h, "uv~" + id + "~" + h, "uv~" + id + "~other", "uv~other"};
    // The new id is not known beforehand, so its place in the order is not either; both lists are
    // sorted before they are compared.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(docs, expected);
    // The newer "uv~<hash>" stands alone in the copy.
    EXPECT_EQ(store->doc("uv~" + id + "~" + h)->at("meta").at("layers").at(0).at("tiles").at(0).at(1),
              Json("uv~" + id + "~" + h + ":v"));
}

TEST_F(Duplicate, LegacyDocumentAloneIsCopiedUnderItsModelHash) {
    stored(R"([{"id": "main", "name": "M", "doc": "canvas"}])");
    paint("uv", {"u"}, R"({"model": "m.glb"})");
    // The project's canvas document is not stored here, and the texture document is copied all the
    // same.
    const std::string id = nid(projects->duplicate("main"));
    EXPECT_TRUE(has_doc("uv~" + id + "~" + _fnv1a_36("m.glb")));
}

TEST_F(Duplicate, LegacyDocumentWithoutAModelIsNotCopied) {
    stored(R"([{"id": "main", "name": "M", "doc": "canvas"}])");
    paint("uv", {"u"}, R"({"model": ""})");
    projects->duplicate("main");
    // The one document is "uv" itself, since no canvas was stored; a copy would make it two.
    EXPECT_EQ(store->list_docs().size(), 1u);
}

TEST_F(Duplicate, CopiesPictures) {
    stored(R"([{"id": "aa", "name": "A", "doc": "canvas~aa"}])");
    write_file(thumb("aa.png"), "P");
    write_file(thumb("w_aa_h1.png"), "W");
    // This name starts with "w_aa" but not with "w_aa_". A match without the closing underscore
    // would copy it as w_<id>b_h1.png, the file checked for below.
    write_file(thumb("w_aab_h1.png"), "other project");
    const std::string id = nid(projects->duplicate("aa"));
    EXPECT_EQ(read_file(thumb(id + ".png")), "P");
    EXPECT_EQ(read_file(thumb("w_" + id + "_h1.png")), "W");
    EXPECT_FALSE(fs::exists(thumb("w_" + id + "b_h1.png")));
    // Pictures are copied as files of their own, unlike tiles, so replacing one project's picture
    // cannot alter the other's.
    EXPECT_EQ(links(thumb(id + ".png")), 1u);
}

TEST_F(Duplicate, NameIsNotCut) {
    stored("[{\"id\": \"aa\", \"name\": \"" + std::string(80, 'n') + "\", \"doc\": \"canvas~aa\"}]");
    // Sizes are in bytes, and the five Cyrillic letters take two each: the suffix is 13 bytes and
    // the whole name 93.
    EXPECT_EQ(projects->duplicate("aa").at("name").as_string().size(), 80u + std::string(" (копия)").size());
}

TEST_F(Duplicate, UnknownIdWritesNothing) {
    stored(R"([{"id": "aa", "name": "A", "doc": "canvas~aa"}])");
    const std::string before = read_file(projects->file);
    EXPECT_THROW(projects->duplicate("zz"), NotFoundError);
    EXPECT_EQ(read_file(projects->file), before);
}

TEST_F(Duplicate, AFailurePartWayLeavesNothingBehind) {
    stored(R"([{"id": "aa", "name": "A", "doc": "canvas~aa"}])");
    paint("canvas~aa", {"t1"});
    write_file(thumb("aa.png"), "P");
    // A texture document naming a key the store refuses.
    write_file(root() / "uv~aa~h.json",
               R"({"rev": 1, "meta": {"layers": [{"tiles": [[0, "uv~aa~h:bad key"]]}]}})");
    const std::string before = read_file(projects->file);
    EXPECT_THROW(projects->duplicate("aa"), std::exception);
    EXPECT_EQ(read_file(projects->file), before);
    std::vector<std::string> docs = store->list_docs();
    std::sort(docs.begin(), docs.end());
    EXPECT_EQ(docs, (std::vector<std::string>{"canvas~aa", "uv~aa~h"}));
    std::size_t tile_dirs = 0;
    // Adds 1 for each folder: canvas~aa has one, and a leftover folder of the copy would make it
    // two.
    for (const auto& e : fs::directory_iterator(store->tiles)) tile_dirs += e.is_directory();
    EXPECT_EQ(tile_dirs, 1u);
    // A tile of the copy left anywhere as a hard link would still be counted here, even outside
    // the folders listed above.
    EXPECT_EQ(links(store->_tile_path("canvas~aa:t1")), 1u);
}

}  // namespace
}  // namespace velmora::projects::testing
