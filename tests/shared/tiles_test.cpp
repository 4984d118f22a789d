/*
 * Covers where tiles live on disk, how their modification times are refreshed, and when unneeded
 * ones are deleted. A tile is found either in a folder per document (canvas/both) or as a flat
 * file (canvas~both). Saving a document with put_doc also collects that document's tiles: one goes
 * once it is older than the 180-second grace and neither the new meta nor a readable backup names
 * it. The collection tests therefore age files first and save afterwards.
 */
#include "store_fixture.hpp"

namespace velmora::shared::testing {
namespace {

using TileStore = StoreTest;

TEST_F(TileStore, FindsFolderLayoutFirstThenFlat) {
    write_file(root() / "tiles" / "canvas~old", "flat");
    EXPECT_EQ(store->tile("canvas:old"), root() / "tiles" / "canvas~old");
    // put_tile writes the folder layout, so with both files present the lookup has to prefer
    // tiles/canvas/both.
    store->put_tile("canvas:both", "new");
    write_file(root() / "tiles" / "canvas~both", "flat");
    EXPECT_EQ(store->tile("canvas:both"), root() / "tiles" / "canvas" / "both");
    EXPECT_FALSE(store->tile("canvas:none"));
    EXPECT_THROW(store->tile("canvas:.."), InvalidArgument);
    EXPECT_THROW(store->put_tile("canvas:../../x", "x"), InvalidArgument);
}

// A key that already exists keeps its first bytes, yet the upload sets its time to now, which
// gives the tile a new grace period.
TEST_F(TileStore, StoredTileKeepsItsBytesAndRestartsItsTime) {
    const fs::path p = old_tile("canvas:t", 500, "first");
    store->put_tile("canvas:t", "second");
    EXPECT_EQ(read_file(p), "first");
    EXPECT_EQ(mtime(p), now.load());
}

struct MissingCase {
    std::string name;
    std::vector<std::string> keys;
    std::vector<std::string> absent;
};

class Missing : public StoreTest, public ::testing::WithParamInterface<MissingCase> {};
TEST_P(Missing, KeepsOrderAndRepeats) {
    store->put_tile("canvas:here", "x");
    // Flat file for the key uv~m1:flat: the colon becomes ~ in the file name.
    write_file(root() / "tiles" / "uv~m1~flat", "x");
    EXPECT_EQ(store->missing(GetParam().keys), GetParam().absent);
}

// Only well-formed keys without a file are reported, in input order: junk and canvas:.. are
// dropped silently, while canvas:a asked twice comes back twice.
INSTANTIATE_TEST_SUITE_P(
    Shared, Missing,
    ::testing::Values(
        MissingCase{"empty", {}, {}},
        MissingCase{"repeats", {"canvas:a", "junk", "canvas:a"}, {"canvas:a", "canvas:a"}},
        MissingCase{"order_kept", {"uv:z", "canvas:here", "canvas:b", "uv~m1:flat"}, {"uv:z", "canvas:b"}},
        MissingCase{"invalid_never_reported", {"canvas:..", "5", "Canvas:a", ""}, {}}),
    [](const auto& i) { return i.param.name; });

TEST_F(TileStore, MissingCheckRestartsTheTimeOfFoundTiles) {
    const fs::path p = old_tile("canvas:t", 170);
    EXPECT_TRUE(store->missing({"canvas:t"}).empty());
    // A plain check leaves the time alone; refresh_time moves it from 170 seconds ago to now.
    EXPECT_EQ(mtime(p), now - 170);
    EXPECT_TRUE(store->missing({"canvas:t"}, FoundTiles::refresh_time).empty());
    EXPECT_EQ(mtime(p), now.load());
}

// Collection in both layouts around the grace time.
struct GraceCase {
    std::string name;
    double age;
    bool survives;
};

class Collection : public StoreTest, public ::testing::WithParamInterface<GraceCase> {};
TEST_P(Collection, HonoursTheGraceInBothLayouts) {
    const fs::path folder_tile = old_tile("canvas:f", GetParam().age);
    const fs::path flat_tile = root() / "tiles" / "canvas~l";
    write_file(flat_tile, "flat");
    age(flat_tile, GetParam().age);
    // The empty meta names no tile, so age alone decides. The canvas folder goes together with its
    // last tile.
    store->put_doc("canvas", {}, nullptr, "");
    EXPECT_EQ(fs::exists(folder_tile), GetParam().survives);
    EXPECT_EQ(fs::exists(flat_tile), GetParam().survives);
    EXPECT_EQ(fs::exists(folder_tile.parent_path()), GetParam().survives);
}

// The limit is inclusive: 180 seconds stays, 180.5 goes, and a time 50 seconds in the future
// counts as young.
INSTANTIATE_TEST_SUITE_P(Shared, Collection,
                         ::testing::Values(GraceCase{"future", -50, true}, GraceCase{"young", 10, true},
                                           GraceCase{"exactly_grace", 180, true},
                                           GraceCase{"just_past_grace", 180.5, false},
                                           GraceCase{"old", 5000, false}),
                         [](const auto& i) { return i.param.name; });

TEST_F(TileStore, CollectionTakesOnlyTheDocumentsOwnUnneededFiles) {
    const fs::path used = old_tile("canvas:used", 1000);
    const fs::path other_doc = old_tile("canvas~p1:x", 1000);
    // Stored under canvas but named only by canvas~p1, so canvas's own save takes it.
    const fs::path named_elsewhere = old_tile("canvas:shared", 1000);
    const fs::path not_a_tile_name = root() / "tiles" / "canvas" / "no~valid";
    write_file(not_a_tile_name, "x");
    age(not_a_tile_name, 1000);
    // Hidden names and .part and .tmp files stay even at 1000 seconds old.
    for (const char* kept : {".x", "x.part", "x.tmp"}) {
        write_file(root() / "tiles" / "canvas" / kept, "x");
        age(root() / "tiles" / "canvas" / kept, 1000);
    }
    fs::create_directories(root() / "tiles" / "canvas" / "sub");
    // Another document naming canvas's tile does not keep it.
    store->put_doc("canvas~p1", meta_with({"canvas:shared", "canvas~p1:x"}), nullptr, "");
    const fs::path longer_flat = root() / "tiles" / "canvas~p1~t1";  // belongs to canvas~p1
    // Written after the canvas~p1 save, whose collection would have taken this old, unnamed file.
    write_file(longer_flat, "x");
    age(longer_flat, 1000);
    store->put_doc("canvas", meta_with({"canvas:used"}), nullptr, "");
    EXPECT_TRUE(fs::exists(used));
    EXPECT_TRUE(fs::exists(other_doc));
    EXPECT_FALSE(fs::exists(named_elsewhere));
    EXPECT_FALSE(fs::exists(not_a_tile_name));
    for (const char* kept : {".x", "x.part", "x.tmp", "sub"})
        EXPECT_TRUE(fs::exists(root() / "tiles" / "canvas" / kept));
    EXPECT_TRUE(fs::exists(longer_flat));
}

TEST_F(TileStore, TileNamedOnlyByABackupSurvives) {
    const fs::path t = old_tile("canvas:old", 0);
    store->put_doc("canvas", meta_with({"canvas:old"}), nullptr, "");  // first save: backed up
    // From here only the backup can protect the tile: it is far past the grace and the next meta
    // leaves it out.
    age(t, 10000);
    now = now + 100;  // before the next automatic backup is due
    store->put_doc("canvas", meta_with({}), nullptr, "");
    EXPECT_TRUE(fs::exists(t));
    // A backup that no longer parses protects nothing.
    for (const auto& b : fs::directory_iterator(store->backups / "canvas")) write_file(b.path(), "{broken");
    Shared fresh(root());  // the backup keys are read again
    fresh.put_doc("canvas", meta_with({}), nullptr, "");
    EXPECT_FALSE(fs::exists(t));
}

TEST_F(TileStore, EmptiedFolderIsRemovedAndMadeAgainByTheNextUpload) {
    old_tile("canvas:a", 1000);
    store->put_doc("canvas", {}, nullptr, "");
    EXPECT_FALSE(fs::exists(root() / "tiles" / "canvas"));
    store->put_tile("canvas:b", "x");
    EXPECT_EQ(read_file(root() / "tiles" / "canvas" / "b"), "x");
}

}  // namespace
}  // namespace velmora::shared::testing
