// The trash file, the removal of a trashed project's files for good, its
// expiry, and the paths of the pictures.
#include "core/clock.hpp"
#include "projects/names.hpp"
#include "projects/projects.hpp"
#include "projects/store_detail.hpp"
#include "shared/errors.hpp"
#include "shared/files.hpp"
#include "shared/record.hpp"
#include "shared/shared.hpp"

namespace velmora::projects {

using shared::member;

namespace {

// A path that is absent or not a regular file is left alone, so purging an entry a second time
// does no harm. fs::remove gives false without an error when the file vanished after the check,
// and that passes too. Any other failure is thrown, which ends the purge before the trash file is
// rewritten, so the entry stays there for another try.
void remove_picture(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return;
    if (!fs::remove(p, ec) && ec && ec != std::errc::no_such_file_or_directory)
        throw fs::filesystem_error("cannot remove picture", p, ec);
}

}  // namespace

// Builds the path without looking at the disk. The id is checked first because it becomes part of
// a file name.
std::optional<fs::path> Projects::thumb_path(std::string_view pid) const {
    if (!id_ok(pid)) return std::nullopt;
    return thumbs / (std::string(pid) + ".png");
}

// The key enters the name only as its hash, so its own characters do not reach the file system. An
// id p gives "w_p_", the hash, then ".png".
std::optional<fs::path> Projects::work_thumb_path(std::string_view pid, std::string_view key) const {
    if (!id_ok(pid) || key.empty()) return std::nullopt;
    return thumbs / ("w_" + std::string(pid) + "_" + _fnv1a_36(key) + ".png");
}

// The keys cannot be read back from the hashed names, so the folder is scanned for the id's
// prefix. A folder that cannot be opened gives an empty list, and an error midway ends the scan
// with what was found so far.
std::vector<fs::path> Projects::_work_pictures(std::string_view pid) const {
    std::vector<fs::path> out;
    if (!id_ok(pid)) return out;
    // Matched by the literal prefix and suffix, never as a pattern: an id is
    // outside input.
    const std::string prefix = "w_" + std::string(pid) + "_";
    std::error_code ec;
    for (fs::directory_iterator it(thumbs, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The 4 is the length of ".png": for the prefix "w_main_" of 7 characters a name needs at
        // least 11. The underscore that closes the prefix keeps the id "ab" from matching "w_abc_"
        // names.
        if (name.size() >= prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".png"))
            out.push_back(it->path());
    }
    return out;
}

// Gives the parsed list as a shared read-only value, which stays valid for its holder after
// _save_trash drops _kept_trash. Null stands for no usable list. A read that throws also sets
// _trash_damaged, which _save_trash passes on before it writes.
std::shared_ptr<const JsonArray> Projects::_trash_records() {
    _look_at_changes();
    if (_kept_trash) return _kept_trash;
    try {
        auto items = detail::read_list(trash_file, _trash_damaged);
        if (!items) return nullptr;
        auto read = std::make_shared<const JsonArray>(std::move(*items));
        if (!shared::is_symlink(trash_file.c_str())) _kept_trash = read;  // as for projects.json
        return read;
    } catch (const fs::filesystem_error&) {
        _trash_damaged = true;
    }
    return nullptr;
}

// Hands out a copy the caller may change, and an empty list where _trash_records gives null.
JsonArray Projects::_load_trash() {
    if (const auto items = _trash_records()) return *items;
    return JsonArray();
}

// The kept list is dropped first, so a write that fails cannot leave it standing for the file.
// _set_aside must come before the write, which replaces the file.
void Projects::_save_trash(const JsonArray& items) {
    _kept_trash.reset();
    _set_aside(trash_file, _trash_damaged);
    atomic_write_json(trash_file, items, detail::list_file_options());
}

// Collects the ids and document names in use by the projects in the list. The documents are listed
// and indexed once for the whole pass, not once per project.
Projects::Live Projects::_live() {
    Live live;
    const JsonArray items = _load();
    const UvDocsIndex uv_docs(shared.list_docs());
    for (const Json& it : items) {
        if (const Json& id = member(it, "id"); id.is_string()) live.ids.emplace(id.get_string());
        if (const Json& doc = member(it, "doc"); doc.is_string()) live.docs.emplace(doc.get_string());
        for (const auto& uv : uv_docs.of(it)) live.docs.insert(uv);
    }
    return live;
}

void Projects::_purge_entry(const Json& it, const Live& live) {
    if (!it.is_object()) return;
    const Json& id_value = member(it, "id");
    const std::string id = id_value.is_string() ? std::string(id_value.get_string()) : std::string();
    // A project that is live again (a restore or a delete cut short between
    // its two writes) keeps every file.
    if (id_value.is_string() && live.ids.count(id) != 0) return;
    std::vector<std::string> names;
    if (const Json& doc = member(it, "doc"); doc.is_string()) names.emplace_back(doc.get_string());
    for (auto& uv : _uv_docs_for(it)) names.push_back(std::move(uv));
    for (const auto& name : names) {
        // A document that a live project also names is skipped on its own; the entry's other
        // documents still go.
        if (live.docs.count(name) != 0) continue;
        try {
            shared.delete_doc(name, true);
        } catch (const shared::InvalidArgument&) {
            // A name the store refuses names no stored document.
        }
    }
    // Without a string id no picture name can be formed, so such an entry loses its documents
    // only.
    if (!id_value.is_string()) return;
    if (const auto p = thumb_path(id)) remove_picture(*p);
    for (const auto& p : _work_pictures(id)) remove_picture(p);
}

// The caller must hold _lock. An entry exactly TRASH_TTL_SEC old is purged, one a second younger
// is kept. The file is rewritten after the removals, so an exception on the way leaves the entries
// listed.
int Projects::_purge_expired_locked() {
    const auto trash = _trash_records();
    if (!trash || trash->empty()) return 0;
    const double now = Clock::now();
    JsonArray kept;
    int purged = 0;
    // Filled at the first expired entry and reused for the rest, so a pass with nothing expired
    // does not load the projects.
    std::optional<Live> live;
    for (const Json& e : *trash) {
        if (now - detail::lenient_time_of(member(e, "deleted_at")) >= TRASH_TTL_SEC) {
            if (!live) live = _live();
            _purge_entry(e, *live);
            ++purged;
        } else {
            kept.push_back(e);
        }
    }
    if (purged > 0) _save_trash(kept);
    return purged;
}

// Takes _lock for the whole pass; code that already holds it calls _purge_expired_locked instead.
int Projects::purge_expired_trash() {
    std::lock_guard lock(_lock);
    return _purge_expired_locked();
}

}  // namespace velmora::projects
