/*
 * Checks how the store keeps document records: revisions, the tile check on saving, the bytes on
 * disk, summaries, listing and deletion. Calls on the fixture's store are mixed with files written
 * straight under root(), which stand for changes made from outside. A save compares revisions,
 * checks the tiles the meta names, then writes the record and a side-car under .meta. Summaries
 * come from memory, the side-car or the record, depending on what still matches the file.
 */
#include "store_fixture.hpp"

namespace velmora::shared::testing {
namespace {

using DocumentStore = StoreTest;

// The next revision is the rev in the file plus one, so a planted 7 leads to 8 although this store
// last wrote 2. base_rev needs a record to be compared with: 41 passes on an empty folder, and 1
// passes because the first save returned 1.
TEST_F(DocumentStore, RevisionsCountFromTheStoredRecord) {
    EXPECT_EQ(store->put_doc("canvas", {}, nullptr, "", 41), 1);  // no record yet: any base_rev
    EXPECT_EQ(store->put_doc("canvas", {}, nullptr, "", 1), 2);
    write_file(root() / "canvas.json", R"({"rev":7,"meta":{}})");
    EXPECT_EQ(store->put_doc("canvas", {}, nullptr, ""), 8);
    // A record without a rev counts as revision 0, so base_rev 0 matches and the save becomes 1.
    write_file(root() / "canvas.json", R"({"meta":{}})");
    EXPECT_EQ(store->put_doc("canvas", {}, nullptr, "", 0), 1);
}

TEST_F(DocumentStore, StaleSaveWritesNothing) {
    write_file(root() / "canvas.json", R"({"rev":7,"meta":{"a":1}})");
    try {
        store->put_doc("canvas", {}, nullptr, "", 6);
        FAIL() << "accepted";
    } catch (const StaleRevisionError& e) {
        EXPECT_STREQ(e.what(), "stale rev: current=7");
        EXPECT_EQ(dumps_compact(e.current), R"({"rev":7,"meta":{"a":1}})");
    }
    EXPECT_EQ(read_file(root() / "canvas.json"), R"({"rev":7,"meta":{"a":1}})");
}

TEST_F(DocumentStore, MissingTilesAreListedInOrderAndWriteNothing) {
    store->put_tile("canvas:present", "x");
    // One of the four names is stored and one is no valid key, which leaves two to report. They go
    // in as zz, aa and come back as aa, zz, so the list is sorted.
    const JsonObject meta = meta_with({"canvas:zz", "canvas:present", "canvas:aa", "junk key"});
    try {
        store->put_doc("canvas", meta, nullptr, "");
        FAIL() << "accepted";
    } catch (const MissingTilesError& e) {
        EXPECT_STREQ(e.what(), "missing tiles: 2");
        EXPECT_EQ(e.keys, (std::vector<std::string>{"canvas:aa", "canvas:zz"}));
    }
    // The tile check comes before the first write, so neither a record nor a side-car is left.
    EXPECT_FALSE(fs::exists(root() / "canvas.json"));
    EXPECT_FALSE(fs::exists(root() / ".meta" / "canvas.json"));
    // The system's own copy links its tiles itself and skips the check.
    EXPECT_EQ(store->put_doc("canvas", meta, nullptr, "copy", std::nullopt, TileCheck::skip_for_copy), 1);
}

// The origin is free text from the caller, so the word copy in it must not lift the tile check;
// the TileCheck argument does that.
TEST_F(DocumentStore, OriginCopyFromACallerStillChecksTiles) {
    EXPECT_THROW(store->put_doc("canvas", meta_with({"canvas:aa"}), nullptr, "copy"), MissingTilesError);
}

TEST_F(DocumentStore, RecordFileIsCompactAsciiInMemberOrder) {
    now = 1700000000.25;
    store->put_doc("canvas", obj(R"({"title":"été 😀","n":[1,2.5]})"), j(R"({"k":null})"), "tab-1");
    // On disk, characters beyond ASCII become escapes: the emoji lies outside the 16-bit range and
    // takes two, the surrogate pair d83d and de00. Reading the record back gives the characters
    // again.
    EXPECT_EQ(read_file(root() / "canvas.json"),
              R"({"rev":1,"meta":{"title":"\u00e9t\u00e9 \ud83d\ude00","n":[1,2.5]},"extra":{"k":null},)"
              R"("origin":"tab-1","saved_at":1700000000.25})");
    EXPECT_EQ(
        dumps_compact(*store->doc("canvas")),
        R"({"rev":1,"meta":{"title":"été 😀","n":[1,2.5]},"extra":{"k":null},"origin":"tab-1","saved_at":1700000000.25})");
}

// Broken JSON, bytes that are not UTF-8, and an object behind a byte order mark are treated like
// no record. Hence base_rev 5 is not stale, and counting restarts at 1 in each of the three
// rounds.
TEST_F(DocumentStore, UnreadableRecordIsAbsentAndStartsAgain) {
    for (const std::string bytes : {"{broken", "\xff\xfe{}", "\xef\xbb\xbf{}"}) {
        write_file(root() / "canvas.json", bytes);
        EXPECT_FALSE(store->doc("canvas"));
        EXPECT_FALSE(store->doc_summary("canvas"));
        EXPECT_EQ(store->put_doc("canvas", {}, nullptr, "", 5), 1);
    }
}

TEST_F(DocumentStore, BadNamesFailBeforeTouchingAnything) {
    for (const char* name : {"state", "Canvas", "../canvas", "canvas~a~b"}) {
        EXPECT_THROW(store->doc(name), InvalidArgument) << name;
        EXPECT_THROW(store->put_doc(name, {}, nullptr, ""), InvalidArgument) << name;
        EXPECT_THROW(store->doc_summary(name), InvalidArgument) << name;
        // Purging removes whole folders by name, so the name has to be checked before a path is
        // built from it.
        EXPECT_THROW(store->delete_doc(name, true), InvalidArgument) << name;
    }
    EXPECT_FALSE(fs::exists(root() / "state.json"));
}

TEST_F(DocumentStore, ListsOnlyDocuments) {
    // The contents are the same everywhere, so it is the file name that decides whether an entry
    // is listed.
    for (const char* f : {"state.json", "projects.json", "projects_trash.json", "canvas.json", "uv~a1.json",
                          ".canvas~b.json.0123456789ab.tmp", "Canvas.json", "notes.txt"})
        write_file(root() / f, "{}");
    auto names = store->list_docs();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"canvas", "uv~a1"}));
}

TEST_F(DocumentStore, SummaryComesFromCacheThenSideCarThenRecord) {
    store->put_doc("canvas", obj(R"({"frame":{"w":8,"h":4},"layers":[{"fill":1}]})"), nullptr, "");
    const fs::path sidecar = root() / ".meta" / "canvas.json";
    const auto st = file_status(root() / "canvas.json");
    const std::string expected = R"({"w":8,"h":4,"layers":1,"modified":)" + dumps_compact(Json(now.load())) +
                                 R"(,"hasWork":true,"workModel":null,"model":null})";
    // The side-car keeps the record's time and size beside the summary; the steps below show that
    // a differing time makes the summary void.
    EXPECT_EQ(read_file(sidecar), R"({"mtime_ns":)" + std::to_string(st->mtime_ns) + R"(,"size":)" +
                                      std::to_string(st->size) + R"(,"summary":)" + expected + "}");

    // A new store starts with an empty cache: a matching side-car is trusted
    // as it is, even over the record.
    auto doctored = parse(read_file(sidecar)).as_object();
    // 999 is not the record's width of 8, so the answer shows which of the two files was read.
    doctored["summary"].as_object()["w"] = 999;
    write_file(sidecar, dumps_compact(doctored));
    Shared fresh(root());
    EXPECT_EQ(fresh.doc_summary("canvas")->at("w"), Json(999));

    // One nanosecond off: passed over, the record is summarised again and the
    // side-car rewritten.
    doctored["mtime_ns"] = st->mtime_ns + 1;
    write_file(sidecar, dumps_compact(doctored));
    Shared again(root());
    EXPECT_EQ(dumps_compact(*again.doc_summary("canvas")), expected);
    EXPECT_EQ(parse(read_file(sidecar)).as_object().at("mtime_ns"), Json(st->mtime_ns));

    // A record changed behind the store's back is summarised anew.
    write_file(root() / "canvas.json", R"({"rev":3,"meta":{"layers":[1,2,3]}})");
    EXPECT_EQ(again.doc_summary("canvas")->at("layers"), Json(3));

    // A returned summary is the caller's own copy.
    auto mine = *again.doc_summary("canvas");
    mine["layers"] = 0;
    EXPECT_EQ(again.doc_summary("canvas")->at("layers"), Json(3));
}

TEST_F(DocumentStore, SummariesOfManyDocumentsComeInTheirOrder) {
    store->put_doc("canvas", meta_with({}), nullptr, "");
    store->put_doc("uv", {}, nullptr, "");
    const auto got = store->doc_summaries({"uv", "canvas~a1", "canvas"});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]->at("layers"), 0);
    EXPECT_FALSE(got[1]);
    EXPECT_EQ(got[2]->at("layers"), 1);
    // Every name is checked before anything is read or removed.
    write_file(root() / ".meta" / "canvas~a1.json", "{}");
    // Reading canvas~a1, which has no record, would remove its side-car. The bad name comes
    // second, so the side-car survives only if both names are checked first.
    EXPECT_THROW(store->doc_summaries({"canvas~a1", "Canvas"}), InvalidArgument);
    EXPECT_TRUE(fs::exists(root() / ".meta" / "canvas~a1.json"));
}

TEST_F(DocumentStore, ATimeChangeBehindTheStoresBackIsSeen) {
    store->put_doc("canvas", meta_with({}), nullptr, "");
    ASSERT_TRUE(store->doc_summary("canvas"));
    ASSERT_TRUE(set_mtime(root() / "canvas.json", 1600000000.25));
    ASSERT_TRUE(store->doc_summary("canvas"));
    // Bytes and size are unchanged; the new time alone makes the store write the side-car again.
    EXPECT_EQ(parse(read_file(root() / ".meta" / "canvas.json")).at("mtime_ns"),
              Json(file_status(root() / "canvas.json")->mtime_ns));
}

// The store's folder, or a folder above it, is replaced while the store runs:
// the summaries are those of the folder now at the path.
class ReplacedFolder : public StoreTest, public ::testing::WithParamInterface<std::string_view> {};
// The first summary fills the cache, then a different record appears at the old path. What was
// remembered of the old folder must be dropped, so the count goes from 1 to 2.
TEST_P(ReplacedFolder, IsReadAnew) {
    store->put_doc("canvas", meta_with({}), nullptr, "");
    ASSERT_EQ(store->doc_summary("canvas")->at("layers"), 1);
    const fs::path moved = GetParam() == "store" ? root() : tmp.path();
    const fs::path aside = moved.string() + ".old";
    fs::rename(moved, aside);
    write_file(root() / "canvas.json", R"({"rev":1,"meta":{"layers":[1,2]}})");
    EXPECT_EQ(store->doc_summary("canvas")->at("layers"), 2);
    // In the parent case this folder lies beside the temporary one, not inside it, so it is
    // removed by hand.
    fs::remove_all(aside);
}
INSTANTIATE_TEST_SUITE_P(DocumentStore, ReplacedFolder, ::testing::Values("store", "parent"),
                         [](const auto& i) { return std::string(i.param); });

TEST_F(DocumentStore, ListedNamesFollowTheFolder) {
    const auto listed = [&] {
        auto names = store->list_docs();
        std::sort(names.begin(), names.end());
        return names;
    };
    store->put_doc("canvas", {}, nullptr, "");
    EXPECT_EQ(listed(), (std::vector<std::string>{"canvas"}));
    write_file(root() / "uv.json", "{}");  // behind the store's back
    EXPECT_EQ(listed(), (std::vector<std::string>{"canvas", "uv"}));
    fs::remove(root() / "canvas.json");
    EXPECT_EQ(listed(), (std::vector<std::string>{"uv"}));
    store->put_doc("canvas~a1", {}, nullptr, "");
    store->delete_doc("uv");
    EXPECT_EQ(listed(), (std::vector<std::string>{"canvas~a1"}));
}

TEST_F(DocumentStore, ARecordLinkedElsewhereIsFollowed) {
    const fs::path elsewhere = tmp.path() / "elsewhere.json";
    write_file(elsewhere, R"({"rev":1,"meta":{"layers":[1]}})");
    fs::create_symlink(elsewhere, root() / "canvas.json");
    EXPECT_EQ(store->doc_summary("canvas")->at("layers"), 1);
    EXPECT_EQ(store->doc_summary("canvas")->at("layers"), 1);
    write_file(elsewhere, R"({"rev":2,"meta":{"layers":[1,2]}})");  // no event in the store's folder
    EXPECT_EQ(store->doc_summary("canvas")->at("layers"), 2);
}

TEST_F(DocumentStore, SummaryOfVanishedRecordRemovesSideCar) {
    write_file(root() / ".meta" / "canvas.json", R"({"mtime_ns":1,"size":1,"summary":{}})");
    EXPECT_FALSE(store->doc_summary("canvas"));
    EXPECT_FALSE(fs::exists(root() / ".meta" / "canvas.json"));
}

TEST_F(DocumentStore, PurgingDeleteRemovesOnlyTheDocumentsFiles) {
    store->put_tile("canvas:k1", "x");
    store->put_tile("canvas~p1:k1", "x");
    // A flat tile file is named document~tile. Tile names hold no tilde, so the last one divides
    // the two: canvas~k2 is tile k2 of canvas, while canvas~p1~k1 is tile k1 of canvas~p1 and must
    // outlive this purge.
    write_file(root() / "tiles" / "canvas~k2", "legacy");
    write_file(root() / "tiles" / "canvas~p1~k1", "legacy of canvas~p1");
    store->put_doc("canvas", meta_with({"canvas:k1"}), nullptr, "");
    ASSERT_TRUE(fs::exists(root() / "backups" / "canvas"));

    store->delete_doc("canvas", true);
    for (const char* gone :
         {"canvas.json", ".meta/canvas.json", "backups/canvas", "tiles/canvas", "tiles/canvas~k2"})
        EXPECT_FALSE(fs::exists(root() / gone)) << gone;
    EXPECT_TRUE(fs::exists(root() / "tiles" / "canvas~p1~k1"));
    EXPECT_TRUE(fs::exists(root() / "tiles" / "canvas~p1" / "k1"));
    EXPECT_NO_THROW(store->delete_doc("canvas", true));  // nothing left: no failure
}

TEST_F(DocumentStore, DeleteWithoutPurgeKeepsWhatBackupsNeed) {
    old_tile("canvas:kept", 0);
    store->put_doc("canvas", meta_with({"canvas:kept"}), nullptr, "");  // backed up
    const fs::path kept = store->_tile_path("canvas:kept");
    const fs::path loose = old_tile("canvas:loose", 181);
    // Older than the loose tile, so if it survives, it is the backup that holds it and not its
    // age.
    age(kept, 1000);
    store->delete_doc("canvas");
    EXPECT_FALSE(fs::exists(root() / "canvas.json"));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(loose));
    EXPECT_EQ(store->backups_of("canvas").size(), 1u);
}

}  // namespace
}  // namespace velmora::shared::testing
