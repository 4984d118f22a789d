/*
 * Checks when the document store makes backups, which ones it deletes, and how it lists and
 * restores them. Saving through put_doc makes a backup when the last one is old enough, while
 * backup_now and restore do not wait for that. A backup's name is the millisecond of the test
 * clock now, but its age comes from the file's modification time, so tests move now to get new
 * names and call age to make files old. Pruning also collects tiles that only the removed backups
 * named.
 */
#include "store_fixture.hpp"

namespace velmora::shared::testing {
namespace {

class Backups : public StoreTest {
protected:
    // The newest backup file of canvas.
    fs::path newest() {
        // Names run from oldest to newest, and at least one must exist, since back() on an empty
        // list is undefined.
        const auto names = backup_names("canvas");
        return store->backups / "canvas" / (names.back() + ".json");
    }
    void save(std::initializer_list<std::string_view> keys = {}) {
        store->put_doc("canvas", meta_with(keys), nullptr, "");
    }
};

TEST_F(Backups, AutomaticBackupsAreAtLeastFiveMinutesApart) {
    save();
    ASSERT_EQ(backup_names("canvas").size(), 1u);
    age(newest(), 299);
    // Moves the clock so that an unwanted backup would get its own name instead of overwriting the
    // first. At 299 seconds it is still too early; exactly 300 is enough.
    now = now + 0.001;
    save();
    EXPECT_EQ(backup_names("canvas").size(), 1u);
    age(newest(), 300);
    save();
    EXPECT_EQ(backup_names("canvas").size(), 2u);
}

TEST_F(Backups, BackupFileIsTheRecordNamedByMilliseconds) {
    // This is 1700000000123.7 milliseconds, cut to a name ending in 123; rounding would give 124.
    now = 1700000000.1237;
    save();
    const fs::path b = store->backups / "canvas" / "1700000000123.json";
    EXPECT_EQ(read_file(b), read_file(root() / "canvas.json"));
}

TEST_F(Backups, RecordsWithoutLayersAreNeverBackedUp) {
    for (const char* meta : {"{}", R"({"layers":null})", R"({"layers":[]})"}) {
        store->put_doc("canvas", obj(meta), nullptr, "");
        // The call succeeds because the record exists, even though no file is written; uv has no
        // record and gives false.
        EXPECT_TRUE(store->backup_now("canvas"));
    }
    EXPECT_TRUE(backup_names("canvas").empty());
    EXPECT_FALSE(store->backup_now("uv"));
    EXPECT_FALSE(fs::exists(store->backups / "uv"));
}

TEST_F(Backups, KeepsTheThirtyNewest) {
    std::vector<std::string> taken;
    const auto stamp = [&] {
        taken.push_back(std::to_string(static_cast<std::int64_t>(std::floor(now * 1000.0))));
    };
    save();
    stamp();
    for (int i = 0; i < 31; ++i) {
        now = now + 0.0105;  // a different millisecond each time
        store->backup_now("canvas");
        stamp();
    }
    // 32 backups were taken, so the first two are gone.
    EXPECT_EQ(backup_names("canvas"), std::vector<std::string>(taken.end() - 30, taken.end()));
}

TEST_F(Backups, NextBackupDropsOnesOlderThanTwoHours) {
    save();
    const fs::path first = newest();
    age(first, 7201);
    now = now + 1;
    store->backup_now("canvas");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(backup_names("canvas").size(), 1u);
}

TEST_F(Backups, PruningKeepsTheNewestAndThenCollects) {
    const fs::path t = old_tile("canvas:t", 0);
    save({"canvas:t"});
    now = now + 1;
    store->backup_now("canvas");
    now = now + 1;
    store->put_doc("canvas", meta_with({}), nullptr, "");  // too soon for an automatic backup
    store->backup_now("canvas");                           // this one names no tile
    ASSERT_EQ(backup_names("canvas").size(), 3u);
    const auto names = backup_names("canvas");
    // All three are past two hours, yet the newest stays whatever its age, so two go and a second
    // call finds nothing.
    for (const auto& n : names) age(store->backups / "canvas" / (n + ".json"), 8000);
    age(t, 8000);

    EXPECT_EQ(store->prune_backups(), 2);
    EXPECT_EQ(backup_names("canvas"), std::vector<std::string>{names.back()});
    EXPECT_FALSE(fs::exists(t));  // only the removed backups named it
    EXPECT_EQ(store->prune_backups(), 0);
}

TEST_F(Backups, PruningLeavesOtherEntriesAndYoungBackups) {
    save();
    now = now + 1;
    store->backup_now("canvas");
    // Neither file is in a valid document's folder, so pruning leaves both, even the one aged past
    // the limit.
    write_file(store->backups / "stray.json", "{}");
    write_file(store->backups / "Not-A-Doc" / "1.json", "{}");
    age(store->backups / "Not-A-Doc" / "1.json", 9000);
    const fs::path loose_tile = old_tile("canvas:loose", 1000);
    EXPECT_EQ(store->prune_backups(), 0);
    EXPECT_EQ(backup_names("canvas").size(), 2u);
    EXPECT_TRUE(fs::exists(store->backups / "stray.json"));
    EXPECT_TRUE(fs::exists(store->backups / "Not-A-Doc" / "1.json"));
    EXPECT_TRUE(fs::exists(loose_tile));  // no collection ran
}

TEST_F(Backups, ListingNewestFirstWithMissingCounts) {
    old_tile("canvas:a", 0);
    old_tile("canvas:b", 0);
    // A tile file lying directly under tiles still counts as present.
    write_file(root() / "tiles" / "canvas~flat", "x");
    old_tile("uv:other", 0);
    JsonObject meta =
        obj(R"({"layers":[{"name":"Ink","tiles":[[0,"canvas:a"],[0,"canvas:b"],[0,"canvas:flat"],
        [0,"uv:other"],[0,"uv:gone"],[0,"canvas:bad~key"],[0,"Other:bad"]]},{"id":2}],
        "history":{"undo":[{"t":"tiles","after":[[0,"canvas:b"]]}]}})");
    // uv:gone has no file, so the save has to skip the tile check.
    store->put_doc("canvas", meta, nullptr, "", std::nullopt, TileCheck::skip_for_copy);
    fs::remove(store->_tile_path("canvas:b"));
    // Two hand-made files: one without a rev, listed with null, and one that cannot be parsed,
    // which the listing leaves out.
    write_file(store->backups / "canvas" / "1000000000000.json", R"({"meta":{"layers":[{}]}})");
    write_file(store->backups / "canvas" / "0999999999999.json", "{broken");
    ASSERT_TRUE(set_mtime(store->backups / "canvas" / "1000000000000.json", 1234.5));

    const JsonArray list = store->backups_of("canvas");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].as_object().at("name"), Json(backup_names("canvas").back()));
    EXPECT_EQ(list[0].as_object().at("saved_at"), Json(now.load()));
    // canvas:b (named twice) and uv:gone are absent; the invalid keys never count.
    EXPECT_EQ(dumps_compact(list[0].as_object().at("layers")), R"(["Ink",null])");
    EXPECT_EQ(list[0].as_object().at("missing"), Json(2));
    EXPECT_EQ(dumps_compact(list[1]),
              R"({"name":"1000000000000","saved_at":1234.5,"rev":null,"layers":[null],"missing":0})");
}

TEST_F(Backups, ListingWithoutFolderMakesOne) {
    EXPECT_TRUE(store->backups_of("uv~m1").empty());
    EXPECT_TRUE(fs::is_directory(store->backups / "uv~m1"));
    EXPECT_THROW(store->backups_of("x"), InvalidArgument);
}

TEST_F(Backups, RestoreSavesTheBackupAsTheNextRevision) {
    store->put_doc("canvas", obj(R"({"layers":[{"name":"v1"}]})"), j(R"({"e":1})"), "a");
    const std::string v1 = backup_names("canvas").back();
    now = now + 1;
    store->put_doc("canvas", obj(R"({"layers":[{"name":"v2"}]})"), nullptr, "b");
    // Revisions 1 and 2 exist, so the old content is saved as 3 rather than going back to 1. The
    // meta and extra come from the backup, the origin from the argument.
    EXPECT_EQ(store->restore("canvas", v1, "restore"), 3);
    const Json rec = *store->doc("canvas");
    EXPECT_EQ(dumps_compact(rec.as_object().at("meta")), R"({"layers":[{"name":"v1"}]})");
    EXPECT_EQ(rec.as_object().at("extra"), j(R"({"e":1})"));
    EXPECT_EQ(rec.as_object().at("origin"), Json("restore"));
    EXPECT_EQ(backup_names("canvas").size(), 2u);  // the forced backup of v2
}

TEST_F(Backups, RestoreRefusals) {
    // Nine digits, seventeen digits and a letter are refused as names; ten digits pass that check
    // and fail later, on the missing file.
    for (const char* name : {"123456789", "12345678901234567", "12345678x0"})
        EXPECT_THROW(store->restore("canvas", name, ""), InvalidArgument) << name;
    EXPECT_THROW(store->restore("canvas", "1234567890", ""), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(store->backups / "canvas"));
    write_file(store->backups / "canvas" / "1234567891.json", "{broken");
    EXPECT_THROW(store->restore("canvas", "1234567891", ""), JsonError);
    // Valid JSON, but without the meta that a restore needs.
    write_file(store->backups / "canvas" / "1234567892.json", R"({"rev":1})");
    EXPECT_THROW(store->restore("canvas", "1234567892", ""), MissingFieldError);
    EXPECT_THROW(store->restore("Canvas", "1234567892", ""), InvalidArgument);
}

TEST_F(Backups, RestoreOfGoneTilesKeepsTheRecordAndAddsABackup) {
    old_tile("canvas:t", 0);
    save({"canvas:t"});
    const std::string with_tile = backup_names("canvas").back();
    now = now + 1;
    // The backup now names a tile that is gone, while the plain record below names none and can be
    // saved.
    fs::remove(store->_tile_path("canvas:t"));
    store->put_doc("canvas", obj(R"({"layers":[{"name":"plain"}]})"), nullptr, "");
    const std::string before = read_file(root() / "canvas.json");
    EXPECT_THROW(store->restore("canvas", with_tile, "restore"), MissingTilesError);
    EXPECT_EQ(read_file(root() / "canvas.json"), before);
    // The forced backup is taken before the tile check fails, so a refused restore still adds one
    // file.
    EXPECT_EQ(backup_names("canvas").size(), 2u);
}

TEST_F(Backups, RestoreAfterDeleteStartsAtOne) {
    save();
    const std::string b = backup_names("canvas").back();
    store->delete_doc("canvas");
    // Deleting the document keeps its backups, and with no current record the numbering starts
    // afresh.
    EXPECT_EQ(store->restore("canvas", b, "restore"), 1);
}

}  // namespace
}  // namespace velmora::shared::testing
