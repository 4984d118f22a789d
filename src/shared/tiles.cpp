// Shared: tile files, missing-tile checks and tile collection.
#include "core/atomic_write.hpp"
#include "core/clock.hpp"
#include "core/py.hpp"
#include "shared/files.hpp"
#include "shared/names.hpp"
#include "shared/record.hpp"
#include "shared/refs.hpp"
#include "shared/shared.hpp"
#include "shared/tile_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmora::shared {

fs::path Shared::_tile_path(std::string_view key) const {
    const auto [doc, name] = split_tile_key(key);
    return tiles / std::string(doc) / std::string(name);
}

fs::path Shared::_legacy_tile_path(std::string_view key) const {
    const auto [doc, name] = split_tile_key(key);
    return tiles / (std::string(doc) + "~" + std::string(name));
}

// Looks in the folder layout first, so a tile present in both layouts is served from its own
// folder. Anything but a regular file counts as absent.
std::optional<fs::path> Shared::tile(std::string_view key) const {
    fs::path path = _tile_path(key);
    if (const auto st = try_file_status(path); st && st->regular) return path;
    path = _legacy_tile_path(key);
    if (const auto st = try_file_status(path); st && st->regular) return path;
    return std::nullopt;
}

void Shared::put_tile(std::string_view key, std::string_view data) {
    const fs::path path = _tile_path(key);
    // This first look takes no lock, so its answer may be stale and is asked again under the lock.
    if (tile(key)) {
        // A key names fixed content that clients keep for a year, so a stored
        // tile keeps its bytes; the new upload only restarts its grace time.
        // Under the lock, so that no collection removes it in between.
        std::lock_guard lock(_lock);
        // If the tile has gone by now or its time cannot be set, control falls through to the
        // write below.
        if (const auto stored = tile(key); stored && set_mtime(*stored, Clock::now())) return;
    }
    try {
        atomic_write_bytes(path, data);
    } catch (const fs::filesystem_error& e) {
        if (e.code() != std::errc::no_such_file_or_directory) throw;
        // A collection removed the document's empty folder while the write
        // was creating it: write again where no collection runs.
        std::lock_guard lock(_lock);
        atomic_write_bytes(path, data);
    }
}

std::vector<std::string> Shared::missing(const std::vector<std::string>& keys, FoundTiles found) const {
    std::vector<std::string> out;
    const double now = Clock::now();
    for (const std::string& key : keys) {
        // A malformed key is dropped rather than reported; a missing key listed twice is reported
        // twice.
        if (!is_tile_key(key)) continue;
        const auto path = tile(key);
        if (!path)
            out.push_back(key);
        else if (found == FoundTiles::refresh_time)
            set_mtime(*path, now);
    }
    return out;
}

const std::set<std::string>& Shared::_refs_in_backups(const std::string& doc) {
    // A cached set is returned without looking at the disk, so whatever changes the backups must
    // drop the entry, or _gc works from old references.
    if (const auto it = _backup_refs.find(doc); it != _backup_refs.end()) return it->second;
    const fs::path d = _backup_dir(doc);
    std::set<std::string> keys;
    std::error_code ec;
    fs::directory_iterator it(d, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!it->path().filename().string().ends_with(".json")) continue;
        Json rec;
        try {
            rec = parse(read_file(it->path()));
        } catch (const fs::filesystem_error&) {
            continue;
        } catch (const JsonError&) {
            continue;
        }
        // Throwing before the set is cached also stops _gc ahead of its first removal, since it
        // asks for these references first.
        if (truthy(rec) && !rec.is_object()) throw ShapeError("a backup of " + doc + " is not an object");
        keys.merge(_refs(member(rec, "meta")));
    }
    return _backup_refs.insert_or_assign(doc, std::move(keys)).first->second;
}

// Removes the tiles of doc that neither used nor a backup refers to, once they are older than
// GC_GRACE. It takes no lock itself, while put_tile counts on _lock to keep collections out, so
// the caller has to hold it.
void Shared::_gc(const std::string& doc, const std::set<std::string>& used) {
    std::set<std::string> needed = used;
    for (const std::string& k : _refs_in_backups(doc)) needed.insert(k);
    const double now = Clock::now();
    const std::string prefix = doc + ":";
    const auto collect = [&](const fs::path& path, std::string_view name) {
        // References carry the document: the name "t1" found for "canvas" is looked up as
        // "canvas:t1".
        if (needed.contains(prefix + std::string(name))) return;
        const auto st = try_file_status(path);
        // An age of exactly GC_GRACE still keeps the tile, and so does a status that cannot be
        // read.
        if (!st || now - st->mtime() <= GC_GRACE) return;
        std::error_code ignored;
        fs::remove(path, ignored);
    };
    const fs::path folder = tiles / doc;
    if (const auto st = try_file_status(folder); st && st->directory) {
        detail::for_each_tile_file(folder, doc, false, false, collect);
        // Succeeds only once the folder is empty.
        ::rmdir(folder.c_str());
    }
    // Flat files lie in the folder shared by all documents, so this walk filters by doc and no
    // rmdir follows.
    detail::for_each_tile_file(tiles, doc, true, false, collect);
}

}  // namespace velmora::shared
