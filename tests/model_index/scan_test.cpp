#include "model_index/fixture.hpp"

#include "core/text.hpp"
#include "model_paths/hub_cache.hpp"

#include <sys/stat.h>

namespace velmora::model_index::test {
namespace {

using velmora::testing::read_file;

// An interpreter stand-in: logs each run's paths and reports every path as
// an SDXL checkpoint.
constexpr std::string_view SHIM = R"(#!/usr/bin/python3
import json, sys
paths = json.loads(sys.stdin.read() or "[]")
with open(sys.argv[2] + "/runs.log", "a") as f:
    f.write(json.dumps(paths) + "\n")
for p in paths:
    print(json.dumps({"path": p, "v": 2, "kind": "checkpoint", "arch": "SDXL", "dtype": "F16"}))
)";

class Scan : public IndexTest {
protected:
    // Has to run before the first scan. The shim stands where the engine's own interpreter would
    // be and needs the execute permission to start. The worker script must exist, but its content
    // is never run, because the shim ignores the path it is given.
    void install_shim() {
        write_file(root() / "venv" / "bin" / "python", SHIM);
        fs::permissions(root() / "venv" / "bin" / "python", fs::perms::owner_all);
        write_file(dir_.path() / "app" / "detect_worker" / "detect_worker.py", "# run by the shim's interpreter\n");
    }
    // Returns one JSON list of paths per child process. The log ends with a newline, so the empty
    // last piece is dropped.
    std::vector<std::string> runs() const {
        const auto text = read_file(root() / "runs.log");
        std::vector<std::string> out;
        for (const auto& line : py_split(text, "\n"))
            if (!line.empty()) out.push_back(line);
        return out;
    }
    // Replaces the answer for one folder; the status lets a test make the listing fail.
    void listing(const std::string& folder, std::string_view body, int status = 200) {
        engine_.set_answer("GET", "/api/experiment/models/" + folder, {status, std::string(body)});
    }
    void refresh(ModelIndex& index) {
        run(index.refresh());
        run(index.cache_written());
    }
    // Keeps the index's own order, so comparing the result checks the order of the records as
    // well.
    std::vector<std::string> keys(const ModelIndex& index) const {
        std::vector<std::string> out;
        for (const auto& [k, _] : index.items) out.push_back(k);
        return out;
    }
};

TEST_F(Scan, ListsDetectsAndAnnounces) {
    install_shim();
    write_file(models() / "checkpoints" / "sub" / "a.safetensors", "a");
    write_file(models() / "checkpoints" / "notes.txt", "not a model");
    write_file(models() / "loras" / "l.safetensors", "l");
    auto index = make_index();
    refresh(*index);
    EXPECT_EQ(keys(*index), (std::vector<std::string>{"checkpoints/sub/a.safetensors", "loras/l.safetensors"}));
    const auto a = index->items.find("checkpoints/sub/a.safetensors");
    EXPECT_EQ(a->path, (models() / "checkpoints" / "sub" / "a.safetensors").string());
    EXPECT_EQ(a->family, "sdxl");
    // The shim's answer is translated on the way in: arch "SDXL" gives the family "sdxl", and
    // dtype "F16" becomes "FP16".
    EXPECT_EQ(a->quant, "FP16");
    // Two files but one run: their paths went to a single child together.
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_EQ(index->revision, 1);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0], parse(R"({"type": "models", "count": 2})"));

    // Unchanged: no child, and the cache file is not rewritten.
    const auto cache_file = data() / "model_index.json";
    const auto before = fs::last_write_time(cache_file);
    // Moves the file's time back by an hour, so that a rewrite would be visible even on a clock
    // with coarse steps.
    fs::last_write_time(cache_file, before - std::chrono::hours(1));
    refresh(*index);
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_EQ(fs::last_write_time(cache_file), before - std::chrono::hours(1));
    EXPECT_EQ(index->items.size(), 2u);
    // The revision counts finished scans, not changes, so it rises although nothing differs.
    EXPECT_EQ(index->revision, 2);
}

struct HitCase {
    std::string_view name, entry;
    bool hit;
};

class CacheHit : public Scan, public ::testing::WithParamInterface<HitCase> {};

TEST_P(CacheHit, SizeTimeAndVersion) {
    const auto path = (models() / "vae" / "v.safetensors").string();
    // The cache is keyed by the file's full path, so the entry must use the path the listing
    // resolves to.
    write_file(data() / "model_index.json", dumps(JsonObject{{path, parse(GetParam().entry)}}));
    // The size and time compared with the cache entry come from this listing; the file itself is
    // never created.
    listing("vae", R"([{"name": "v.safetensors", "pathIndex": 0, "size": 100, "modified": 1700000000.0}])");
    auto index = make_index();
    refresh(*index);
    const auto m = index->items.find("vae/v.safetensors");
    ASSERT_TRUE(m);
    // A hit takes the cached kind; a miss goes to detection, which finds no file.
    EXPECT_EQ(m->kind == "vae", GetParam().hit);
    // Checked apart from the kind, so a record with neither the cached kind nor the detection
    // error fails as well.
    EXPECT_EQ(m->error == "not detected", !GetParam().hit);
}

// A time difference of half a second still matches, a full second does not, and the size must be
// exact. An entry with another version, with an error or without a kind goes to detection again,
// even when its size and time agree.
INSTANTIATE_TEST_SUITE_P(
    Scan, CacheHit,
    ::testing::Values(HitCase{"half_second", R"({"v": 2, "kind": "vae", "size": 100, "mtime": 1700000000.5})", true},
                      HitCase{"one_second", R"({"v": 2, "kind": "vae", "size": 100, "mtime": 1700000001.0})", false},
                      HitCase{"one_byte_more", R"({"v": 2, "kind": "vae", "size": 101, "mtime": 1700000000.0})", false},
                      HitCase{"old_version", R"({"v": 1, "kind": "vae", "size": 100, "mtime": 1700000000.0})", false},
                      HitCase{"error_entry", R"({"v": 2, "kind": "vae", "size": 100, "mtime": 1700000000.0, "error": "x"})",
                              false},
                      HitCase{"digest_only", R"({"sha256": "AB", "size": 100, "mtime": 1700000000.0})", false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Scan, ListingEntriesAreCheckedBeforeUse) {
    // Two roots, so the valid indexes are 0 and 1, and 2 is the first one past the end.
    engine_.script().folder_paths["loras"] = JsonArray{(models() / "loras").string(), (dir_.path() / "more").string()};
    // An entry without an index falls to the first root. Names that are empty, absolute or climb
    // out of the root are dropped, with a backslash counting as a separator. A bad entry does not
    // spoil the rest of the list.
    listing("loras", R"([{"name": "dup.safetensors", "pathIndex": 0, "size": 1},
                         {"name": "no_index.safetensors", "size": 2},
                         "not an object",
                         {"name": "", "pathIndex": 0},
                         {"name": "past.safetensors", "pathIndex": 2},
                         {"name": "negative.safetensors", "pathIndex": -1},
                         {"name": "../../etc/passwd", "pathIndex": 0},
                         {"name": "sub\\..\\..\\x.safetensors", "pathIndex": 0},
                         {"name": "/abs.safetensors", "pathIndex": 0},
                         {"name": "dup.safetensors", "pathIndex": 1, "size": 3}])");
    auto index = make_index();
    refresh(*index);
    EXPECT_EQ(keys(*index), (std::vector<std::string>{"loras/dup.safetensors", "loras/no_index.safetensors"}));
    // The name occurs under both roots and the later entry wins: its path is in the second root
    // and its size is 3.
    const auto dup = index->items.find("loras/dup.safetensors");
    EXPECT_EQ(dup->path, (dir_.path() / "more" / "dup.safetensors").string());
    EXPECT_EQ(dup->size, 3);
    EXPECT_EQ(index->items.find("loras/no_index.safetensors")->path, (models() / "loras" / "no_index.safetensors").string());
}

TEST_F(Scan, FailedListingKeepsTheFoldersRecords) {
    write_file(models() / "checkpoints" / "c.safetensors", "c");
    write_file(models() / "loras" / "l.safetensors", "l");
    auto index = make_index();
    refresh(*index);
    ASSERT_EQ(index->items.size(), 2u);
    // One listing fails by status and the other answers 200 with the wrong shape. Neither may be
    // taken for an empty folder, or the records from the first scan would vanish.
    listing("checkpoints", "", 500);
    listing("loras", R"({"not": "a list"})");
    refresh(*index);
    EXPECT_EQ(keys(*index), (std::vector<std::string>{"checkpoints/c.safetensors", "loras/l.safetensors"}));
}

TEST_F(Scan, OfflineLeavesItemsAndStillAnnounces) {
    write_file(models() / "loras" / "l.safetensors", "l");
    auto index = make_index();
    refresh(*index);
    run(engine_.stop());
    // The scan must start after the client has noticed the loss, or it would not take the offline
    // path.
    wait([this] { return !client_->online(); });
    refresh(*index);
    EXPECT_EQ(index->items.size(), 1u);
    EXPECT_EQ(index->revision, 2);
    EXPECT_EQ(events_.back(), parse(R"({"type": "models", "count": 1})"));
}

TEST_F(Scan, TwoRefreshesRunOneAfterTheOther) {
    auto index = make_index();
    // The lambda object lives until run() returns, so its captured reference stays valid while the
    // coroutine is suspended.
    run([&]() -> asio::awaitable<void> {
        std::vector<asio::awaitable<void>> both;
        both.push_back(index->refresh());
        both.push_back(index->refresh());
        co_await net::wait_all(std::move(both));
    }());
    // Both scans ran in full: the second was neither merged into the first nor dropped.
    EXPECT_EQ(index->revision, 2);
    EXPECT_EQ(events_.size(), 2u);
    EXPECT_FALSE(index->scanning);
}

TEST_F(Scan, PreprocessorWeightsAndHubRepositories) {
    const auto ckpts = root() / "custom_nodes" / "comfyui_controlnet_aux" / "ckpts";
    // An upper-case extension is still accepted, while the unfinished .part files, in either case,
    // and the text file are passed over.
    write_file(ckpts / "lllyasviel" / "Annotators" / "ControlNetHED.PTH", "h");
    write_file(ckpts / "custom" / "x.pth.part", "p");
    write_file(ckpts / "custom" / "y.PART", "p");
    write_file(ckpts / "custom" / "readme.txt", "t");
    const auto repo = model_paths::hf_repo_dir("Intel/dpt-hybrid-midas");
    write_file(repo / "blobs" / "cfg", "12");
    write_file(repo / "blobs" / "weights", "123456");
    write_file(repo / "blobs" / "skip", "1234567890");
    for (const char* snap : {"r1", "r2"}) {
        fs::create_directories(repo / "snapshots" / snap);
        // The target is relative to the link's own folder, so two steps up from snapshots/r1 lead
        // to the repository.
        fs::create_symlink("../../blobs/cfg", repo / "snapshots" / snap / "config.json");
        fs::create_symlink("../../blobs/weights", repo / "snapshots" / snap / "model.safetensors");
    }
    // The blob behind this link is 10 bytes, so counting it would show in the size below.
    fs::create_symlink("../../blobs/skip", repo / "snapshots" / "r1" / "tmp.part");
    write_file(repo / "snapshots" / "r2" / "X.PART", "123");
    auto index = make_index();
    refresh(*index);
    EXPECT_EQ(keys(*index), (std::vector<std::string>{"preprocessors/lllyasviel/Annotators/ControlNetHED.PTH",
                                                      "preprocessors/hf/Intel/dpt-hybrid-midas"}));
    const auto hub = index->items.find("preprocessors/hf/Intel/dpt-hybrid-midas");
    // Both snapshots count their linked files, 2 + 6 bytes each, although they share the blobs.
    // The 3 bytes of X.PART are added, the lower-case .part link is not: 19 in total.
    EXPECT_EQ(hub->size, 2 * (2 + 6) + 3);
    EXPECT_EQ(hub->arch, "Transformers");
    EXPECT_EQ(hub->path, repo.string());
    EXPECT_FALSE(hub->error);
    EXPECT_FALSE(fs::exists(data() / "model_index.json"));  // nothing went to detection
}

}  // namespace
}  // namespace velmora::model_index::test
