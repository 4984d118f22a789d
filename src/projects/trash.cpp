// The user's trash operations: deleting a project, listing the trash,
// restoring an entry and removing entries for good.
#include "core/clock.hpp"
#include "core/ids.hpp"
#include "projects/projects.hpp"
#include "projects/store_detail.hpp"
#include "shared/record.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::projects {

using shared::member;

namespace {

// Drops every entry with this id, duplicates included; entries without a string id are kept.
JsonArray without_id(const JsonArray& items, std::string_view pid) {
    JsonArray out;
    for (const Json& e : items) {
        const Json& id = member(e, "id");
        if (!(id.is_string() && id.get_string() == pid)) out.push_back(e);
    }
    return out;
}

}  // namespace

void Projects::delete_(std::string_view pid) {
    std::lock_guard lock(_lock);
    JsonArray items = _load();
    // Copied out of items, since the record moves on to the trash with a deletion time of its own.
    JsonObject entry = _find(items, pid);
    JsonArray kept = without_id(items, pid);
    // Deleting the last project puts a new empty one in its place, so the saved list is not left
    // empty.
    if (kept.empty()) {
        const std::string id = random_hex(10);
        const double now = Clock::now();
        JsonObject fresh;
        fresh["id"] = id;
        fresh["name"] = "Project 1";
        fresh["doc"] = "canvas~" + id;
        fresh["created"] = now;
        fresh["modified"] = now;
        fresh["scene3d"] = _empty_scene3d();
        kept.push_back(std::move(fresh));
    }
    // The trash is written first: a failure between the two writes leaves
    // the project both live and trashed, never in neither file. A purge
    // drops such an entry without touching the live project's files.
    JsonArray trash = without_id(_load_trash(), pid);
    // Starts the entry's time in the trash; list_trash counts TRASH_TTL_SEC from here.
    entry["deleted_at"] = Clock::now();
    trash.push_back(std::move(entry));
    _save_trash(trash);
    _save(kept);
}

JsonArray Projects::list_trash() {
    std::lock_guard lock(_lock);
    // Expired entries go first, so they are not listed. The _locked variant is called because
    // _lock is already held.
    _purge_expired_locked();
    const JsonArray trash = _load_trash();
    const double now = Clock::now();
    std::vector<std::pair<double, JsonObject>> listed;
    for (const Json& e : trash) {
        if (!e.is_object()) continue;
        JsonObject it = e.get_object();
        const double deleted_at = detail::time_of(member(it, "deleted_at"));
        const double rest = std::max(0.0, TRASH_TTL_SEC - (now - deleted_at));
        it["deleted_at"] = deleted_at;
        const Json& id = member(it, "id");
        const auto pic = id.is_string() ? detail::picture_time(thumb_path(id.get_string())) : std::nullopt;
        it["thumb"] = pic ? Json(*pic) : Json(nullptr);
        // Rounds up to whole days and shows at least 1: 90000 seconds left give ceil(1.04) = 2,
        // and 0 seconds give 1.
        it["days_left"] = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(rest / 86400.0)));
        listed.emplace_back(deleted_at, std::move(it));
    }
    // Newest deletion first; entries with equal times keep their order in the file.
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    JsonArray out;
    for (auto& [t, it] : listed) out.emplace_back(std::move(it));
    return out;
}

JsonObject Projects::restore_trash(std::string_view pid) {
    std::lock_guard lock(_lock);
    JsonArray trash = _load_trash();
    JsonObject restored = _find(trash, pid);
    const JsonArray rest = without_id(trash, pid);
    erase_key(restored, "deleted_at");
    restored["modified"] = Clock::now();
    JsonArray items = _load();
    // The id can already be live when a deletion stopped between its two writes. The live record
    // then stays as it is and only the trash entry goes.
    const bool live = std::any_of(items.begin(), items.end(), [&](const Json& it) {
        const Json& id = member(it, "id");
        return id.is_string() && id.get_string() == pid;
    });
    if (!live) {
        items.push_back(restored);
        _save(items);
    }
    // Written after the project list, so a failure in between leaves the project in both files,
    // not in neither.
    _save_trash(rest);
    const auto pic = detail::picture_time(thumb_path(pid));
    // Added after both saves: the picture time belongs to the answer and is not stored.
    restored["thumb"] = pic ? Json(*pic) : Json(nullptr);
    return restored;
}

// With an id, removes that entry or throws NotFoundError before any is purged; without one,
// empties the trash and returns how many entries it held. Entries are purged before the list is
// saved, so a failure leaves them listed and the call can be repeated.
int Projects::purge_trash(std::optional<std::string_view> pid) {
    std::lock_guard lock(_lock);
    const JsonArray trash = _load_trash();
    if (pid) {
        // _find needs an array it may hand out for editing, while trash is const.
        JsonArray copy = trash;
        const JsonObject entry = _find(copy, *pid);
        _purge_entry(entry, _live());
        _save_trash(without_id(trash, *pid));
        return 1;
    }
    // Taken once and used for the whole loop; _lock keeps this object's other operations from
    // changing the projects meanwhile.
    const Live live = _live();
    for (const Json& e : trash) _purge_entry(e, live);
    _save_trash(JsonArray());
    return static_cast<int>(trash.size());
}

}  // namespace velmora::projects
