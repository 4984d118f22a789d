/*
 * Deletes and moves model files through the manager routes and checks that disk, index, saved
 * overrides, events and cache invalidation agree afterwards. The fixture lays out three small
 * files and scans them, so each test starts from a known index and an empty event list. Successful
 * requests are followed from the answer down to the files on disk, while the tables of refusals
 * check that nothing was touched. The last test exercises the move primitive directly, without
 * routes.
 */
#include "model_index/routes/manager_fixture.hpp"

#include "model_index/file_move.hpp"

namespace velmora::model_index::test {
namespace {

using velmora::testing::read_file;

class FileRoutes : public ManagerRoutes {
protected:
    // The files must exist before scan() for their keys to resolve. Events are cleared last, so
    // that the tests count only what their own requests send.
    FileRoutes() {
        register_routes();
        write_file(models() / "loras" / "a.safetensors", "aaaa");
        write_file(models() / "loras" / "sub" / "b.safetensors", "bbbb");
        write_file(models() / "vae" / "v.safetensors", "vvvv");
        scan();
        events_.clear();
    }
};

TEST_F(FileRoutes, RemotePeersAreRefusedBeforeAnything) {
    // The body that is not JSON still gets 403, which shows that the peer is checked before the
    // body is parsed.
    for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
             {"/api/models/delete", R"({"key": "loras/a.safetensors"})"},
             {"/api/models/delete-batch", R"({"keys": ["loras/a.safetensors"]})"},
             {"/api/models/move", R"({"key": "loras/a.safetensors", "target_folder": "vae"})"},
             {"/api/models/delete", "not json"}}) {
        // The last argument is the peer address; the other tests leave it out and are served as
        // local.
        const auto a = call("POST", path, body, "192.168.1.20");
        EXPECT_EQ(a.status, 403) << path;
        EXPECT_EQ(a.body.at("detail"), "Only on this PC");
    }
    EXPECT_TRUE(fs::exists(models() / "loras" / "a.safetensors"));
    EXPECT_TRUE(events_.empty());
}

TEST_F(FileRoutes, DeleteRemovesFileEntryAndOverride) {
    index_->set_override("loras/a.safetensors", "sdxl");
    // Favourite parts live in the same file as the overrides, so this entry shows that deleting
    // one key leaves the rest of that file alone.
    index_->set_favorite_part("sdxl", "vae", "v.safetensors");
    const auto path = (models() / "loras" / "a.safetensors").string();
    // The cache is keyed by full path, not by model key, so the delete has to clean up under both.
    index_->cache[path] = JsonObject{{"v", 2}, {"sha256", "AB"}};
    const auto a = call("POST", "/api/models/delete", R"({"key": "loras/a.safetensors"})");
    ASSERT_EQ(a.status, 200) << dumps(a.body);
    std::vector<std::string> keys;
    // Keys are collected in iteration order, so the comparison also pins the order of the fields
    // in the answer.
    for (const auto& kv : a.body.as_object()) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "deleted", "index"}));
    EXPECT_EQ(a.body.at("deleted"), "a.safetensors");
    EXPECT_FALSE(fs::exists(path));
    // Only loras/sub/b.safetensors is left in this folder.
    EXPECT_EQ(a.body.at("index").at("loras").as_array().size(), 1u);
    const auto overrides = parse(read_file(index_->overrides_file));
    EXPECT_FALSE(overrides.as_object().contains("loras/a.safetensors"));
    EXPECT_TRUE(overrides.as_object().contains("__favorite_parts__"));
    EXPECT_FALSE(parse(read_file(index_->file)).as_object().contains(path));
    ASSERT_EQ(events_.size(), 1u);
    // Three files were scanned and one is gone, hence a count of 2.
    EXPECT_EQ(dumps(events_[0]), R"({"type": "models", "count": 2})");
    EXPECT_EQ(invalidated_, 1);
    // A successful delete asks the engine for its catalogue once; a batch that deletes nothing
    // does not ask at all.
    EXPECT_EQ(engine_.count_calls("GET", "/object_info"), 1u);
}

struct DeleteCase {
    std::string_view name, body;
    int status;
    std::string_view detail;
};

class DeleteRefusals : public FileRoutes, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteRefusals, AnswerWithoutDeleting) {
    fs::remove(models() / "vae" / "v.safetensors");  // gone by hand, still indexed
    const auto a = call("POST", "/api/models/delete", std::string(GetParam().body));
    EXPECT_EQ(a.status, GetParam().status);
    EXPECT_EQ(a.body.at("detail"), Json(std::string(GetParam().detail)));
    EXPECT_TRUE(events_.empty());
    // A refusal does not tidy the index: the entry stays even when its file has already vanished
    // from disk.
    EXPECT_TRUE(index_->items.contains("vae/v.safetensors"));
}

// A key of false is treated like a missing one and gives 400. A key the index does not know and an
// indexed file that is gone both give 404, told apart by their text.
INSTANTIATE_TEST_SUITE_P(
    Table, DeleteRefusals,
    ::testing::Values(DeleteCase{"NoKey", "{}", 400, "key is required"},
                      DeleteCase{"FalseKey", R"({"key": false})", 400, "key is required"},
                      DeleteCase{"Unknown", R"({"key": "loras/x.safetensors"})", 404, "Файл модели не найден"},
                      DeleteCase{"GoneFromDisk", R"({"key": "vae/v.safetensors"})", 404, "Файл уже удалён с диска"}),
    [](const auto& i) { return std::string(i.param.name); });

// Of the five keys, "" and null are dropped silently. The first loras/a.safetensors is deleted, so
// its duplicate is no longer found and becomes an error, and the number 7 is looked up as the text
// "7". One event covers the whole batch.
TEST_F(FileRoutes, BatchReportsEachFailureAndSendsOneEvent) {
    const auto a = call("POST", "/api/models/delete-batch",
                        R"({"keys": ["loras/a.safetensors", "", null, "loras/a.safetensors", 7]})");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(dumps(a.body.at("deleted")), R"(["a.safetensors"])");
    EXPECT_EQ(dumps(a.body.at("errors")), R"(["loras/a.safetensors: 'loras/a.safetensors'", "7: '7'"])");
    EXPECT_EQ(events_.size(), 1u);
    // With nothing left after the blanks are dropped, the request is refused as if it had no keys.
    const auto none = call("POST", "/api/models/delete-batch", R"({"keys": ["", null]})");
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.body.at("detail"), "keys is required");
}

// Failed keys do not fail the request: the answer is still 200, with one invalidation and one
// event even though nothing was deleted.
TEST_F(FileRoutes, BatchOfFailuresStillInvalidatesWithoutCatalogueFetch) {
    const auto a = call("POST", "/api/models/delete-batch", R"({"keys": ["nope/x"]})");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body.at("deleted").as_array().size(), 0u);
    EXPECT_EQ(engine_.count_calls("GET", "/object_info"), 0u);
    EXPECT_EQ(invalidated_, 1);
    EXPECT_EQ(events_.size(), 1u);
}

TEST_F(FileRoutes, DeletingHubRepositoryRemovesItsTreeOfLinks) {
    const auto repo = dir_.path() / "hub" / "models--Intel--dpt-hybrid-midas";
    write_file(repo / "blobs" / "abc", "weights");
    fs::create_directories(repo / "snapshots" / "r1");
    // The link is relative to its own folder, so ../../blobs/abc leads from snapshots/r1 back to
    // the repository's blobs. Deleting must remove the whole tree, not just the link or its
    // target.
    fs::create_symlink("../../blobs/abc", repo / "snapshots" / "r1" / "model.safetensors");
    auto m = record("preprocessors", "hf/Intel/dpt-hybrid-midas", repo.string());
    // The entry is put into the index by hand, without a scan, so the key is known when the route
    // looks it up.
    index_->items.put(m->key(), m);
    auto outside = record("preprocessors", "hf/x/y", (dir_.path() / "elsewhere").string());
    // The folder really exists, so the 404 below comes from its place outside the hub folder and
    // not from a missing path.
    fs::create_directories(outside->path);
    index_->items.put(outside->key(), outside);
    const auto a = call("POST", "/api/models/delete", R"({"key": "preprocessors/hf/Intel/dpt-hybrid-midas"})");
    ASSERT_EQ(a.status, 200) << dumps(a.body);
    EXPECT_EQ(a.body.at("deleted"), "hf/Intel/dpt-hybrid-midas");
    EXPECT_FALSE(fs::exists(repo));
    const auto b = call("POST", "/api/models/delete", R"({"key": "preprocessors/hf/x/y"})");
    EXPECT_EQ(b.status, 404);
    EXPECT_TRUE(fs::exists(outside->path));
}

// The subfolder is not kept: loras/sub/b.safetensors becomes controlnet/b.safetensors. Family and
// quant must move to the new key, or the user's choice would be lost with the old one.
TEST_F(FileRoutes, MoveCarriesOverrideAndRescans) {
    index_->set_override("loras/sub/b.safetensors", "sdxl", "FP8");
    const auto a = call("POST", "/api/models/move", R"({"key": "loras/sub/b.safetensors", "target_folder": "controlnet"})");
    ASSERT_EQ(a.status, 200) << dumps(a.body);
    EXPECT_EQ(a.body.at("key"), "controlnet/b.safetensors");
    EXPECT_EQ(read_file(models() / "controlnet" / "b.safetensors"), "bbbb");
    EXPECT_FALSE(fs::exists(models() / "loras" / "sub" / "b.safetensors"));
    // The object is held by value, because the parsed document is a temporary that ends with this
    // statement.
    const auto overrides = parse(read_file(index_->overrides_file)).as_object();
    EXPECT_FALSE(overrides.contains("loras/sub/b.safetensors"));
    EXPECT_EQ(dumps(overrides.at("controlnet/b.safetensors")), R"({"family": "sdxl", "quant": "FP8"})");
    EXPECT_TRUE(index_->items.contains("controlnet/b.safetensors"));
    EXPECT_EQ(invalidated_, 1);
}

// Moving to preprocessors lands in a custom subfolder outside the models folder, and that
// subfolder becomes part of the new key. With no override to carry, the overrides file must not
// even be created.
TEST_F(FileRoutes, MoveWithoutOverrideWritesNoOverridesFile) {
    const auto b = call("POST", "/api/models/move", R"({"key": "loras/a.safetensors", "target_folder": "preprocessors"})");
    ASSERT_EQ(b.status, 200) << dumps(b.body);
    EXPECT_EQ(b.body.at("key"), "preprocessors/custom/a.safetensors");
    EXPECT_TRUE(fs::exists(root() / "custom_nodes" / "comfyui_controlnet_aux" / "ckpts" / "custom" / "a.safetensors"));
    EXPECT_FALSE(fs::exists(index_->overrides_file));
}

struct MoveCase {
    std::string_view name, body;
    int status;
    std::string_view detail;
};

class MoveRefusals : public FileRoutes, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveRefusals, LeaveFilesAlone) {
    // Written after the fixture's scan, so the index does not know this file; the conflict in the
    // Exists row has to be found without its help.
    write_file(models() / "vae" / "a.safetensors", "other");
    const auto a = call("POST", "/api/models/move", std::string(GetParam().body));
    EXPECT_EQ(a.status, GetParam().status) << dumps(a.body);
    if (GetParam().status == 200) EXPECT_EQ(a.body.at("key"), "loras/a.safetensors");
    else EXPECT_EQ(a.body.at("detail"), Json(std::string(GetParam().detail)));
    EXPECT_EQ(read_file(models() / "loras" / "a.safetensors"), "aaaa");
    EXPECT_EQ(read_file(models() / "vae" / "a.safetensors"), "other");
    EXPECT_EQ(invalidated_, 0);
}

// Moving to the folder the file is already in succeeds with an unchanged key and does no work,
// which is why it shares the checks for refusals, including zero invalidations.
INSTANTIATE_TEST_SUITE_P(
    Table, MoveRefusals,
    ::testing::Values(
        MoveCase{"Clip", R"({"key": "loras/a.safetensors", "target_folder": "clip"})", 400, "Invalid key or target_folder"},
        MoveCase{"NoKey", R"({"target_folder": "vae"})", 400, "Invalid key or target_folder"},
        MoveCase{"Unknown", R"({"key": "loras/z.safetensors", "target_folder": "vae"})", 404, "Файл модели не найден"},
        MoveCase{"SameFolder", R"({"key": "loras/a.safetensors", "target_folder": "loras"})", 200, ""},
        MoveCase{"Exists", R"({"key": "loras/a.safetensors", "target_folder": "vae"})", 409,
                 "В папке vae уже есть a.safetensors"}),
    [](const auto& i) { return std::string(i.param.name); });

// A taken destination throws and leaves both files with their old contents. The second move, to a
// free name, shows that the source is still usable after the failure.
TEST(MoveNoReplace, NeverReplacesAFileThatAppeared) {
    velmora::testing::TempDir dir;
    write_file(dir.path() / "a", "new");
    write_file(dir.path() / "b", "old");
    EXPECT_THROW(move_no_replace(dir.path() / "a", dir.path() / "b"), DestinationExists);
    EXPECT_EQ(read_file(dir.path() / "b"), "old");
    EXPECT_EQ(read_file(dir.path() / "a"), "new");
    move_no_replace(dir.path() / "a", dir.path() / "c");
    EXPECT_EQ(read_file(dir.path() / "c"), "new");
    EXPECT_FALSE(fs::exists(dir.path() / "a"));
}

}  // namespace
}  // namespace velmora::model_index::test
