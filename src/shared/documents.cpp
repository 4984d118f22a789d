// Shared: construction, document records, summaries, listing and deletion.
#include "core/atomic_write.hpp"
#include "core/clock.hpp"
#include "shared/files.hpp"
#include "shared/names.hpp"
#include "shared/record.hpp"
#include "shared/refs.hpp"
#include "shared/shared.hpp"
#include "shared/summary.hpp"
#include "shared/tile_files.hpp"

#include <system_error>

#include <dirent.h>

namespace velmora::shared {

namespace {

constexpr std::string_view TILES = "tiles";
constexpr std::string_view BACKUPS = "backups";
constexpr std::string_view META = ".meta";

}  // namespace

Shared::Shared(fs::path r)
    : root(std::move(r)), tiles(root / TILES), backups(root / BACKUPS), meta_dir(root / META) {
    fs::create_directories(tiles);
    fs::create_directories(backups);
    fs::create_directories(meta_dir);
    _watch.emplace(root);
    _names.watch.emplace(root);
}

fs::path Shared::_doc_path(std::string_view doc) const {
    if (!is_doc_name(doc)) throw InvalidArgument("bad document");
    return root / (std::string(doc) + ".json");
}

fs::path Shared::_meta_path(std::string_view doc) const {
    if (!is_doc_name(doc)) throw InvalidArgument("bad document");
    return meta_dir / (std::string(doc) + ".json");
}

std::optional<Json> Shared::doc(std::string_view doc) {
    std::lock_guard lock(_lock);
    return read_json_file(_doc_path(doc));
}

std::int64_t Shared::put_doc(std::string_view doc, const JsonObject& meta, const Json& extra,
                             std::string_view origin, std::optional<std::int64_t> base_rev, TileCheck check,
                             const OnWritten& written) {
    std::lock_guard lock(_lock);
    const fs::path path = _doc_path(doc);
    const std::string name(doc);
    // A file holding something other than an object was not written here:
    // the save starts the document again, as for a file that does not parse.
    std::optional<Json> current = this->doc(doc);
    if (current && !current->is_object()) current.reset();
    if (current && base_rev && *base_rev != stored_rev(*current)) throw StaleRevisionError(*current);

    // The record's members in their order; the revision is set once the checks pass.
    JsonObject record;
    record["rev"] = 0;
    record["meta"] = meta;
    const std::set<std::string> refs = _refs(record["meta"]);
    if (check == TileCheck::required) {
        std::vector<std::string> absent = missing(std::vector<std::string>(refs.begin(), refs.end()));
        if (!absent.empty()) throw MissingTilesError(std::move(absent));
    }

    const std::int64_t rev = next_rev(current ? stored_rev(*current) : 0);
    record["rev"] = rev;
    record["extra"] = extra;
    record["origin"] = origin;
    record["saved_at"] = Clock::now();
    const Json rec(std::move(record));
    _write_json(path, rec);

    _write_summary_sidecar(name, path, _summarize_doc(rec));
    _maybe_backup(name, rec);
    _gc(name, refs);
    if (written) written(rev);
    return rev;
}

void Shared::_write_summary_sidecar(const std::string& doc, const fs::path& doc_path,
                                    const JsonObject& summary) {
    try {
        const auto st = file_status(doc_path);
        if (!st) {
            _summary_cache.erase(doc);
            return;
        }
        _summary_cache.insert_or_assign(doc,
                                        SummaryEntry{st->mtime_ns, st->size, std::make_shared<JsonObject>(summary)});
        JsonObject sidecar;
        sidecar["mtime_ns"] = st->mtime_ns;
        sidecar["size"] = st->size;
        sidecar["summary"] = summary;
        _write_json(_meta_path(doc), sidecar);
    } catch (const fs::filesystem_error&) {
        // The summary is made again from the record at the next request.
        _summary_cache.erase(doc);
    }
}

void Shared::_look_at_changes() {
    _changes_told = _watch->take([this](std::string_view entry) {
        if (!entry.ends_with(".json")) return;
        if (const auto it = _summary_cache.find(entry.substr(0, entry.size() - 5)); it != _summary_cache.end())
            it->second.current_at = 0;
    });
    if (!_changes_told) ++_look;
}

std::shared_ptr<const JsonObject> Shared::doc_summary(std::string_view doc) {
    std::lock_guard lock(_lock);
    if (!is_doc_name(doc)) throw InvalidArgument("bad document");
    _look_at_changes();
    return _summary(doc);
}

std::vector<std::shared_ptr<const JsonObject>> Shared::doc_summaries(const std::vector<std::string_view>& docs) {
    std::lock_guard lock(_lock);
    for (const auto doc : docs)
        if (!is_doc_name(doc)) throw InvalidArgument("bad document");
    _look_at_changes();
    std::vector<std::shared_ptr<const JsonObject>> out;
    out.reserve(docs.size());
    for (const auto doc : docs) out.push_back(_summary(doc));
    return out;
}

std::shared_ptr<const JsonObject> Shared::_summary(std::string_view doc) {
    const std::uint64_t current_now = _changes_told ? _look : 0;
    if (const auto it = _summary_cache.find(doc); it != _summary_cache.end() && current_now != 0 &&
                                                  it->second.current_at == current_now)
        return it->second.summary;
    // A summary not known to be current costs one status read of its record
    // file: the text to stat is built without a std::filesystem::path.
    std::string file = root.native();
    file += '/';
    file += doc;
    file += ".json";
    const auto st = try_file_status(file.c_str());
    if (!st || !st->regular) {
        _summary_cache.erase(std::string(doc));
        fs::remove(_meta_path(doc));
        return nullptr;
    }
    // A record that links to a file elsewhere changes without an event here:
    // it is checked at every request.
    const std::uint64_t current = current_now != 0 && !is_symlink(file.c_str()) ? current_now : 0;
    if (const auto it = _summary_cache.find(doc);
        it != _summary_cache.end() && it->second.mtime_ns == st->mtime_ns && it->second.size == st->size) {
        it->second.current_at = current;
        return it->second.summary;
    }

    const fs::path sidecar_path = _meta_path(doc);
    const std::string name(doc);
    try {
        if (const auto sidecar = read_json_file(sidecar_path); sidecar && sidecar->is_object()) {
            const Json& mtime = member(*sidecar, "mtime_ns");
            const Json& size = member(*sidecar, "size");
            const Json& summary = member(*sidecar, "summary");
            if (mtime.is_int64() && mtime.get_int64() == st->mtime_ns && size.is_int64() &&
                size.get_int64() == st->size && summary.is_object()) {
                auto shared = std::make_shared<const JsonObject>(summary.get_object());
                _summary_cache.insert_or_assign(name, SummaryEntry{st->mtime_ns, st->size, shared, current});
                return shared;
            }
        }
    } catch (const fs::filesystem_error&) {
        // An unreadable side-car is passed over and rewritten below.
    }

    const std::optional<Json> rec = this->doc(doc);
    if (!rec) return nullptr;
    auto summary = std::make_shared<const JsonObject>(_summarize_doc(*rec));
    _write_summary_sidecar(name, fs::path(file), *summary);
    return summary;
}

std::vector<std::string> Shared::list_docs() const {
    std::lock_guard lock(_names.lock);
    const bool told = _names.watch->take([this](std::string_view entry) {
        if (entry.ends_with(".json")) _names.kept = false;
    });
    if (told && _names.kept) return _names.names;
    _names.kept = false;
    // readdir rather than a directory_iterator: the names alone are needed,
    // and the iterator builds a whole path for every entry of a folder that
    // holds thousands of documents.
    std::vector<std::string> names;
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view entry(e->d_name);
        if (!entry.ends_with(".json")) continue;
        const std::string_view stem = entry.substr(0, entry.size() - 5);
        if (is_doc_name(stem)) names.emplace_back(stem);
    }
    ::closedir(dir);
    _names.names = names;
    _names.kept = told;
    return names;
}

void Shared::delete_doc(std::string_view doc, bool purge) {
    std::lock_guard lock(_lock);
    const fs::path path = _doc_path(doc);
    const std::string name(doc);
    if (const auto st = file_status(path); st && st->regular) fs::remove(path);
    _summary_cache.erase(name);
    fs::remove(_meta_path(doc));
    if (!purge) {
        // Only the backups protect the document's tiles now.
        _gc(name, {});
        return;
    }
    std::error_code ignored;
    if (fs::is_directory(backups / name, ignored)) fs::remove_all(backups / name, ignored);
    _backup_refs.erase(name);
    if (fs::is_directory(tiles / name, ignored)) fs::remove_all(tiles / name, ignored);
    detail::for_each_tile_file(tiles, name, true, true, [](const fs::path& p, std::string_view) {
        std::error_code e;
        fs::remove(p, e);
    });
}

std::size_t sweep_temporaries(const fs::path& root) {
    // The tiles lie in a folder per document, and in the older flat layout
    // directly in tiles/; the backups in a folder per document.
    return remove_stale_temporaries(root) + remove_stale_temporaries(root / META) +
           remove_stale_temporaries_below(root / TILES) + remove_stale_temporaries_below(root / BACKUPS);
}

}  // namespace velmora::shared
