// The installed-model service: every model file of the engine's model
// folders, recognised once and remembered by path, size and modification
// time, with the user's overrides, favourite parts and LoRA notes beside the
// detection results. Its three files live in the data folder.
#pragma once

#include "catalog/records.hpp"
#include "model_index/cache_file.hpp"
#include "model_index/model_info.hpp"
#include "model_paths/folders.hpp"
#include "net/async_sync.hpp"
#include "net/broadcast.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::comfy {
class ComfyClient;
}

namespace velmora::model_index {

using net::BroadcastFn;

struct ModelIndexOptions {
    // The engine root (the folder holding its "models") when this program
    // manages the engine; none when the engine is the user's own. Asked at
    // every detection, so a settings change applies to the next scan.
    std::function<std::optional<std::filesystem::path>()> managed_root;
    // The longest one detection child may run; then its whole tree is killed.
    std::chrono::seconds detect_limit{600};
    // The program folder holding the detection script; empty: the
    // executable's folder.
    std::filesystem::path app_dir;
};

// A model key the index does not hold.
class NotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An indexed file that is no longer on disk (the text is the record's name).
class FileGoneError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ModelIndex {
public:
    static constexpr const auto& FOLDERS = model_paths::FOLDERS;

    // Loads the three files; performs no engine call and no scan.
    ModelIndex(comfy::ComfyClient& comfy, const std::filesystem::path& data_dir, BroadcastFn broadcast,
               ModelIndexOptions options = {});

    comfy::ComfyClient& comfy;
    const std::filesystem::path file;            // model_index.json: the detection cache
    const std::filesystem::path overrides_file;  // model_overrides.json
    const std::filesystem::path notes_file;      // lora_notes.json
    JsonObject notes;                            // LoRA name -> note
    BroadcastFn broadcast;
    RecordMap items;       // model key -> record, as the last scan left them
    JsonObject cache;      // full path -> cache entry
    JsonObject overrides;  // model key -> override record, plus "__favorite_parts__"
    bool scanning = false;
    std::int64_t revision = 0;
    net::AsyncMutex _lock;                    // one scan at a time
    mutable std::recursive_mutex _data_lock;  // items, cache, overrides, notes and their files

    // --- favourite parts ----------------------------------------------------
    JsonObject favorite_parts() const;
    std::optional<std::string> get_favorite_part(std::string_view family, std::string_view kind) const;
    // Throws ValueError "bad family or kind".
    JsonObject set_favorite_part(const std::string& family, const std::string& kind,
                                 const std::optional<std::string>& name);

    // The disk space the indexed files take and the free space of their drive.
    JsonObject storage_stats(const JsonObject& folders) const;

    // --- what the user decided ---------------------------------------------
    void set_note(const std::string& name, const std::optional<std::vector<std::string>>& triggers,
                  const std::optional<std::string>& description);
    void set_override(const std::string& key, const std::optional<std::string>& family,
                      const std::optional<std::string>& quant = std::nullopt,
                      const std::optional<std::vector<std::string>>& compat_families = std::nullopt);
    void save_lookup_meta(const std::string& key, const std::optional<std::string>& family,
                          const std::optional<std::vector<std::string>>& triggers,
                          const std::optional<std::string>& description, const JsonObject* recommended);

    // --- scanning -------------------------------------------------------------
    // A full scan under the scan lock, then {"type": "models", "count"}.
    // The cache file is written behind it (cache_written).
    boost::asio::awaitable<void> refresh();
    // Tells every tab how many files the index holds: {"type": "models", "count"}.
    void broadcast_count() const;
    // Waits until the cache file holds what the scans so far found.
    boost::asio::awaitable<void> cache_written() const;
    void _apply(ModelInfo& m, const JsonObject& r) const;
    void _finish(ModelInfo& m) const;
    // After the preview picture of `m` was written: the record reads its
    // side files again, so that it names the new preview.
    void preview_changed(ModelInfo& m) const;
    static std::optional<JsonObject> _fast_safetensors_detect(const std::string& path);
    // Full path -> detection record; never fails.
    boost::asio::awaitable<std::map<std::string, JsonObject>> _detect(std::vector<std::string> paths);

    // --- queries -----------------------------------------------------------------
    // The record of `key`; none when the index holds no such file.
    Record find(std::string_view key) const;
    std::vector<Record> models() const;
    std::vector<Record> parts() const;
    std::vector<Record> others() const;
    std::vector<Record> loras() const;
    std::vector<Record> files_for(const catalog::Preset& preset) const;
    // The web UI's form of one record.
    JsonObject public_(const ModelInfo& m) const;

    // --- content digests (blocking: run on the worker pool) ------------------
    // 64 upper-case hex digits; throws NotFoundError or the file's error.
    std::string file_sha256(const std::string& key);
    std::string fast_fingerprint(const std::string& key);
    Record find_duplicate(std::int64_t size, const std::string& fingerprint);

    // --- file changes (blocking: run on the worker pool) -----------------------
    // Removes the indexed file (a hub repository of "preprocessors": its
    // folder tree) and what the index keeps of it; returns the record's name.
    // Throws NotFoundError, FileGoneError or the file system's error.
    std::string delete_file(const std::string& key);
    // Stores the override record of `old_key` under `new_key` and writes the
    // overrides file; nothing happens when `old_key` has none.
    void move_override(const std::string& old_key, const std::string& new_key);

    // The override record of `key` as a fresh map (never null).
    JsonObject _override_dict(std::string_view key) const;

    // --- upload staging -------------------------------------------------------
    // Makes a folder of its own for one upload inside `staging` and removes
    // every other entry there that no running upload owns: what uploads
    // left behind that ended with the process. Blocking: run it on the
    // worker pool.
    std::filesystem::path open_upload_stage(const std::filesystem::path& staging);
    // Removes an upload's own folder, whatever it holds, in a task of its
    // own on `ex` that nobody awaits: removing a folder frees its blocks,
    // which on a volume with online discard waits behind the upload's own
    // bytes on their way to the disk. The task may outlive the index.
    void drop_upload_stage(const boost::asio::any_io_executor& ex, std::filesystem::path own);

private:
    boost::asio::awaitable<void> _scan();
    // The cache's text and the number of its state; takes the data lock.
    std::pair<std::string, std::uint64_t> _cache_snapshot();
    void _write_cache();
    void _write_overrides();
    void _write_notes();
    // Stores `key`=`value` into the cache entry of `path`, as a copy of the
    // entry with `size` and `mtime` set; a stale entry keeps only its own keys.
    void _store_digest(const std::string& path, std::string_view key, const std::string& value,
                       std::int64_t size, double mtime);

    ModelIndexOptions options_;
    bool overrides_bad_ = false;  // the loaded file was damaged: keep a copy before replacing it
    bool notes_bad_ = false;
    std::shared_ptr<CacheFile> cache_file_;
    std::uint64_t cache_state_ = 0;  // under _data_lock
    // The own folders of the uploads running now, shared with the tasks that
    // remove them.
    struct UploadStages {
        std::mutex lock;
        std::set<std::filesystem::path> running;
    };
    std::shared_ptr<UploadStages> upload_stages_ = std::make_shared<UploadStages>();
};

// The fast fingerprint: "<size>:<sha256 of at most three 1 MiB slices>".
inline constexpr std::int64_t FP_SLICE = 1 << 20;
std::string compute_fast_fingerprint(const std::filesystem::path& path);

}  // namespace velmora::model_index
