// The shared document store: painting documents (small JSON records with
// revisions), their tiles (opaque blobs under keys that never change
// content), automatic backups, the collection of tiles nothing needs any
// more, and the one shared settings record. Every device that shows the
// studio reads and writes through it.
//
// Folder `root`:
//   <doc>.json          the Document record {rev, meta, extra, origin, saved_at}
//   .meta/<doc>.json    its summary side-car {mtime_ns, size, summary}
//   tiles/<doc>/<name>  tiles (also read and collected: tiles/<doc>~<name>)
//   backups/<doc>/<ms>.json
//   state.json          {rev, state, origin}
// Every JSON file is one line of compact, ASCII-only JSON, replaced
// atomically.
//
// One re-entrant lock makes every read-modify-write (saves, summaries,
// deletions, backups, collections, the settings record) one step for every
// other. Tile uploads, tile look-ups and missing-tile checks take no lock.
// All calls block: run them on worker threads.
#pragma once

#include "core/json.hpp"
#include "shared/errors.hpp"
#include "shared/folder_watch.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::shared {

namespace fs = std::filesystem;

// A tile younger than this (seconds) is never collected.
inline constexpr double GC_GRACE = 180.0;
// An automatic backup is skipped while the newest backup is younger than this.
inline constexpr double BACKUP_EVERY = 300.0;
// The newest backups kept per document.
inline constexpr std::size_t BACKUP_KEEP = 30;
// Backups older than this are removed (the newest of a document always stays).
inline constexpr double BACKUP_MAX_AGE = 7200.0;

// Called with the new revision while the store's lock is still held, right
// after the write and before any other writer runs: what it announces goes
// out in revision order.
using OnWritten = std::function<void(std::int64_t rev)>;

// Whether a save checks that the tiles its record names are stored. Only the
// system's own copy of a document (whose tiles it has just linked) skips it;
// a request never can, whatever origin it gives.
enum class TileCheck { required, skip_for_copy };

// What a missing-tile check does to the tiles it finds: a client that asked
// is about to save a record naming them, so their grace time starts again.
enum class FoundTiles { keep_time, refresh_time };

class Shared {
public:
    // Creates tiles/, backups/ and .meta/ (and root). Reads nothing.
    explicit Shared(fs::path root);
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    const fs::path root;
    const fs::path tiles;
    const fs::path backups;
    const fs::path meta_dir;

    // --- documents ---------------------------------------------------------
    // The stored record as parsed; nullopt when there is no record file or it
    // is not valid UTF-8 JSON. InvalidArgument("bad document") for a bad name.
    std::optional<Json> doc(std::string_view doc);
    // Stale check, tile check, write, summary, backup, collection; returns
    // the new revision. StaleRevisionError, MissingTilesError, InvalidArgument.
    std::int64_t put_doc(std::string_view doc, const JsonObject& meta, const Json& extra,
                         std::string_view origin, std::optional<std::int64_t> base_rev = std::nullopt,
                         TileCheck check = TileCheck::required, const OnWritten& written = {});
    // The Document summary, from memory, the side-car or the record itself;
    // null when there is no record. Shared, not copied: a listing asks for
    // thousands of them.
    std::shared_ptr<const JsonObject> doc_summary(std::string_view doc);
    // The summaries of `docs` in their order, read as one step: the folder
    // is looked at for changes once. Every name is checked first.
    std::vector<std::shared_ptr<const JsonObject>> doc_summaries(const std::vector<std::string_view>& docs);
    // Names of the stored documents, in folder order. Kept from the last
    // reading of the folder while its watch tells of no change to an entry
    // "*.json"; takes none of the store's locks.
    std::vector<std::string> list_docs() const;
    // Removes the record and side-car; with `purge` also the backups and
    // every tile of the document, else only tiles no backup names (once old).
    void delete_doc(std::string_view doc, bool purge = false);

    // --- tiles -------------------------------------------------------------
    // tiles/<doc>/<name> of a key, whether or not it exists.
    fs::path _tile_path(std::string_view key) const;
    // Stores a tile. A key already stored keeps its bytes (clients cache a
    // key's bytes for a year); its time starts again.
    void put_tile(std::string_view key, std::string_view data);
    // The stored file of a key (folder layout first, then the flat one).
    std::optional<fs::path> tile(std::string_view key) const;
    // The keys whose tile is not stored, in order and with repeats; invalid
    // keys are left out.
    std::vector<std::string> missing(const std::vector<std::string>& keys,
                                     FoundTiles found = FoundTiles::keep_time) const;

    // --- backups -----------------------------------------------------------
    // Removes old backups of every document, then the tiles only they held;
    // returns the number of backups removed.
    int prune_backups();
    // A backup of the stored record now; false when nothing is stored.
    bool backup_now(std::string_view doc);
    // {name, saved_at, rev, layers, missing} of each backup, newest first.
    JsonArray backups_of(std::string_view doc);
    // Saves backup `name` as the next revision; returns it.
    std::int64_t restore(std::string_view doc, std::string_view name, std::string_view origin,
                         const OnWritten& written = {});

    // --- the shared settings record ----------------------------------------
    // The parsed state.json; nullopt when absent or not valid UTF-8 JSON.
    std::optional<Json> state();
    // Writes {rev, state, origin} with the next revision; returns it.
    std::int64_t put_state(const JsonObject& state, std::string_view origin, const OnWritten& written = {});

private:
    struct SummaryEntry {
        std::int64_t mtime_ns;
        std::int64_t size;
        std::shared_ptr<const JsonObject> summary;
        // The look at the folder's changes (`_look`) that found the record
        // file as summarised; 0 when none did.
        std::uint64_t current_at = 0;
    };

    fs::path _doc_path(std::string_view doc) const;
    fs::path _meta_path(std::string_view doc) const;
    void _write_summary_sidecar(const std::string& doc, const fs::path& doc_path, const JsonObject& summary);
    // Drops the trust in the cached summaries of the record files changed
    // since the last look, or in all of them when that cannot be told.
    void _look_at_changes();
    // doc_summary of a checked name, after a look at the changes.
    std::shared_ptr<const JsonObject> _summary(std::string_view doc);

    fs::path _legacy_tile_path(std::string_view key) const;
    const std::set<std::string>& _refs_in_backups(const std::string& doc);
    void _gc(const std::string& doc, const std::set<std::string>& used);

    fs::path _backup_dir(std::string_view doc) const;
    void _maybe_backup(const std::string& doc, const Json& rec, bool force = false);
    int _drop_old_backups(const fs::path& d);

    std::recursive_mutex _lock;
    std::map<std::string, std::set<std::string>, std::less<>> _backup_refs;
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, SummaryEntry, NameHash, std::equal_to<>> _summary_cache;
    // The record files' changes, whoever makes them. While it tells them, a
    // cached summary found current stays trusted without a status read
    // until its file changes.
    std::optional<FolderWatch> _watch;
    std::uint64_t _look = 1;
    bool _changes_told = false;

    // What list_docs read last, with a watch of its own (it runs without the
    // store's lock).
    struct Names {
        std::mutex lock;
        std::optional<FolderWatch> watch;
        std::vector<std::string> names;
        bool kept = false;
    };
    mutable Names _names;
};

// Removes the temporaries that writes cut short by a crash left in a store
// folder `root` (remove_stale_temporaries): beside the records (with the
// projects' lists, which share the folder), among the side-cars, the tiles
// and the backups. Before a Shared is built on it; returns how many went.
// Blocking.
std::size_t sweep_temporaries(const fs::path& root);

}  // namespace velmora::shared
