// Shared: document backups (taking, spacing and limits, pruning, listing,
// restoring).
#include "core/atomic_write.hpp"
#include "core/clock.hpp"
#include "core/py.hpp"
#include "shared/files.hpp"
#include "shared/names.hpp"
#include "shared/record.hpp"
#include "shared/refs.hpp"
#include "shared/shared.hpp"
#include "shared/tile_files.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <system_error>

namespace velmora::shared {
namespace {

bool is_backup_file_name(const fs::path& p) {
    return p.filename().string().ends_with(".json");
}

// The "*.json" entries of a backup folder in name order (oldest first).
std::vector<fs::path> backup_files(const fs::path& d) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(d))
        if (is_backup_file_name(entry.path())) files.push_back(entry.path());
    // Names are millisecond counts of equal length (13 digits for present dates), so text order is
    // also time order. The pruning and the spacing check both rely on the newest file being last.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    return files;
}

// A backup's name: 10 to 16 decimal digits.
bool is_backup_name(std::string_view name) {
    // Restore builds a path from this name, so allowing digits alone also keeps slashes and dots
    // out of that path.
    return name.size() >= 10 && name.size() <= 16 &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The Backup entry of one parsed backup file.
JsonObject backup_entry(const std::string& name, const Json& rec, double mtime, std::int64_t missing) {
    const Json& saved_at = member(rec, "saved_at");
    JsonArray layers;
    if (const Json& list = member(member(rec, "meta"), "layers"); list.is_array())
        for (const Json& layer : list.get_array()) layers.push_back(member(layer, "name"));
    JsonObject entry;
    entry["name"] = name;
    // A saved_at that is absent, null or zero gives way to the file's own modification time.
    entry["saved_at"] = truthy(saved_at) ? saved_at : Json(mtime);
    entry["rev"] = member(rec, "rev");
    entry["layers"] = std::move(layers);
    entry["missing"] = missing;
    return entry;
}

}  // namespace

// The folder is created even for callers that only read, so listing a document that has no backups
// finds an empty folder instead of failing.
fs::path Shared::_backup_dir(std::string_view doc) const {
    if (!is_doc_name(doc)) throw InvalidArgument("bad document");
    fs::path d = backups / std::string(doc);
    fs::create_directories(d);
    return d;
}

// The callers put_doc, backup_now and restore hold _lock. Force skips only the spacing check; the
// test for layers and the trimming apply either way.
void Shared::_maybe_backup(const std::string& doc, const Json& rec, bool force) {
    const fs::path d = _backup_dir(doc);
    const double now = Clock::now();
    if (!force) {
        const std::vector<fs::path> files = backup_files(d);
        if (!files.empty()) {
            const auto newest = file_status(files.back());
            if (!newest)
                throw fs::filesystem_error("backup vanished", files.back(),
                                           std::make_error_code(std::errc::no_such_file_or_directory));
            // Age is taken from the file's modification time in seconds, not from its name, so
            // changing a backup's time also shifts when the next one is due.
            if (now - newest->mtime() < BACKUP_EVERY) return;
        }
    }
    // A record without layers is not backed up, even when forced, so emptied documents do not push
    // useful backups out of the limit.
    if (!truthy(member(member(rec, "meta"), "layers"))) return;

    // The clock counts seconds: 1700000000.1239 becomes 1700000000123, whose 13 digits fit what
    // is_backup_name accepts.
    const auto ms = static_cast<std::int64_t>(std::floor(now * 1000.0));
    _write_json(d / (std::to_string(ms) + ".json"), rec);
    const std::vector<fs::path> files = backup_files(d);
    // Removes from the oldest end. If the limit were 20 and 22 files were there, i would take 0
    // and 1. The sum on the left matters: size() - BACKUP_KEEP is unsigned and would wrap for a
    // short list.
    for (std::size_t i = 0; i + BACKUP_KEEP < files.size(); ++i) {
        std::error_code ec;
        fs::remove(files[i], ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw fs::filesystem_error("cannot remove", files[i], ec);
    }
    _drop_old_backups(d);
    // The set of backup files has just changed, so what is remembered about their references is
    // dropped before put_doc goes on to _gc.
    _backup_refs.erase(doc);
}

// Returns how many files went. It leaves _backup_refs alone, so a caller must erase the document's
// entry itself, as both callers do.
int Shared::_drop_old_backups(const fs::path& d) {
    std::vector<fs::path> files;
    try {
        files = backup_files(d);
    } catch (const fs::filesystem_error&) {
        return 0;
    }
    if (files.empty()) return 0;
    // The newest backup stays however old it is: a document left alone for
    // two hours keeps its last state.
    files.pop_back();
    const double cutoff = Clock::now() - BACKUP_MAX_AGE;
    int removed = 0;
    for (const fs::path& f : files) {
        const auto st = try_file_status(f);
        // A file whose status cannot be read is kept, and so is one dated exactly at the cutoff.
        if (!st || st->mtime() >= cutoff) continue;
        std::error_code ec;
        if (fs::remove(f, ec) && !ec) ++removed;
    }
    return removed;
}

int Shared::prune_backups() {
    // doc() takes _lock again while it is held here, as it does in backup_now and restore, so the
    // mutex has to be recursive.
    std::lock_guard lock(_lock);
    int total = 0;
    if (const auto st = file_status(backups); !st || !st->directory) return 0;
    for (const auto& entry : fs::directory_iterator(backups)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || !is_doc_name(name)) continue;
        const int n = _drop_old_backups(entry.path());
        if (n == 0) continue;
        total += n;
        _backup_refs.erase(name);
        // The removed backups may have been the last to name some tiles, hence the collection.
        // Without a readable record it is skipped, since the tiles still in use are then unknown.
        if (const auto rec = doc(name)) _gc(name, _refs(member(*rec, "meta")));
    }
    return total;
}

// True means that a non-empty record was found, not that a file was written: _maybe_backup passes
// over one without layers.
bool Shared::backup_now(std::string_view doc) {
    std::lock_guard lock(_lock);
    const auto rec = this->doc(doc);
    if (!rec || !truthy(*rec)) return false;
    _maybe_backup(std::string(doc), *rec, true);
    return true;
}

// Lists backups newest first and takes no lock itself, so files may vanish midway. One that cannot
// be read or parsed is left out, while a failure of the folder scan gives an empty list.
JsonArray Shared::backups_of(std::string_view doc) {
    const fs::path d = _backup_dir(doc);
    const std::string name(doc);
    struct Found {
        std::string stem;
        fs::path path;
        double mtime;
    };
    std::vector<Found> found;
    std::error_code ec;
    fs::directory_iterator it(d, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string file = it->path().filename().string();
        std::error_code kind_ec;
        if (!file.ends_with(".json") || !it->is_regular_file(kind_ec)) continue;
        if (const auto st = try_file_status(it->path()))
            found.push_back({file.substr(0, file.size() - 5), it->path(), st->mtime()});
    }
    if (ec || found.empty()) return {};
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.stem > b.stem; });

    // This document's stored keys, from two scans; other documents' keys are
    // looked up once each.
    std::set<std::string> present;
    const auto add = [&](const fs::path&, std::string_view tile) {
        present.insert(name + ":" + std::string(tile));
    };
    // The first scan covers the document's own tile folder, the second the older flat layout
    // directly in tiles/.
    detail::for_each_tile_file(tiles / name, name, false, false, add);
    detail::for_each_tile_file(tiles, name, true, false, add);
    std::map<std::string, bool, std::less<>> extra_checked;
    const std::string prefix = name + ":";

    JsonArray out;
    for (const Found& f : found) {
        Json rec;
        std::set<std::string> refs;
        try {
            rec = parse(read_file(f.path));
            if (!rec.is_object()) continue;
            const Json& meta = member(rec, "meta");
            refs = _refs(meta.is_object() ? meta : Json(nullptr));
        } catch (const fs::filesystem_error&) {
            continue;
        } catch (const JsonError&) {
            continue;
        } catch (const ShapeError&) {
            continue;
        }
        std::int64_t absent = 0;
        for (const std::string& k : refs) {
            if (k.starts_with(prefix)) {
                // A reference that is no valid tile key is not counted as missing, here or for
                // other documents' keys below, where the stored true means "not missing".
                if (!present.contains(k) && is_tile_key(k)) ++absent;
                continue;
            }
            auto seen = extra_checked.find(k);
            if (seen == extra_checked.end())
                seen = extra_checked.emplace(k, !is_tile_key(k) || tile(k).has_value()).first;
            if (!seen->second) ++absent;
        }
        out.push_back(backup_entry(f.stem, rec, f.mtime, absent));
    }
    return out;
}

// A restore is a new save of old content: the revision moves on from the current one, and the
// state being replaced is first backed up if it has layers.
std::int64_t Shared::restore(std::string_view doc, std::string_view name, std::string_view origin,
                             const OnWritten& written) {
    if (!is_backup_name(name)) throw InvalidArgument("bad backup");
    const fs::path d = _backup_dir(doc);
    // Read before the lock: a forced backup below may trim this very file.
    const Json rec = parse(read_file(d / (std::string(name) + ".json")));
    const Json& meta = member(rec, "meta");
    // A record that is no object counts as lacking "meta"; a "meta" of the wrong type gets a
    // different exception below.
    if (!rec.is_object() || !rec.get_object().contains("meta")) throw MissingFieldError("meta");
    if (!meta.is_object()) throw InvalidArgument("bad backup");

    std::lock_guard lock(_lock);
    if (const auto current = this->doc(doc); current && truthy(*current))
        _maybe_backup(std::string(doc), *current, true);
    // No base revision is passed, so the save cannot fail as stale. Required tiles are checked
    // before the record is written, so a missing one leaves the document as it was.
    return put_doc(doc, meta.get_object(), member(rec, "extra"), origin, std::nullopt, TileCheck::required,
                   written);
}

}  // namespace velmora::shared
