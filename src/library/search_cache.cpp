/*
 * Answers text searches from memory: refresh loads every row under one data version, and
 * next_matches then scans the entries page by page. This connection's own commits do not change
 * that version, so added and removed must be called after them to keep the entries in step. A
 * loaded cache has data_version_ set, while a library past the bound leaves only
 * over_bound_version_ set and no entries.
 */
#include "library/search_cache.hpp"

#include "library/sqlite_db.hpp"

#include <algorithm>

namespace velmora::library {

namespace {

// Changes whenever another connection commits to the file (never for this
// connection's own commits).
std::int64_t data_version(Database& db) {
    auto pragma = db.prepare("PRAGMA data_version");
    pragma.step();
    return static_cast<std::int64_t>(pragma.column_double(0));
}

}  // namespace

bool SearchCache::refresh(Database& db) {
    // Read before the walk: if another connection commits in between, the older number is stored
    // and the next call loads again.
    const std::int64_t version = data_version(db);
    if (data_version_ == version) return true;
    // Already found too large at this version, so the costly walk is not repeated until something
    // changes.
    if (over_bound_version_ == version) return false;
    drop();  // not loaded until the walk below has finished
    auto select = db.prepare("SELECT created, id, prompt, workflow FROM items ORDER BY created DESC");
    while (select.step()) {
        Entry& e = entries_.emplace_back();
        e.created = select.column_double(0);
        e.id = select.column_text(1);
        fold_search_text(e.text, select.column_text(2), select.column_text(3));
        bytes_ += size_of(e);
        if (bytes_ > max_bytes_) {
            drop();
            over_bound_version_ = version;
            return false;
        }
    }
    std::reverse(entries_.begin(), entries_.end());
    data_version_ = version;
    return true;
}

void SearchCache::added(Database& db, std::string_view item_id) {
    if (!data_version_) return;
    auto select = db.prepare("SELECT created, prompt, workflow FROM items WHERE id = ?");
    select.bind_text(1, item_id);
    if (!select.step()) return;
    Entry e{select.column_double(0), std::string(item_id), {}};
    fold_search_text(e.text, select.column_text(1), select.column_text(2));
    bytes_ += size_of(e);
    if (bytes_ > max_bytes_) {
        // Copied before drop(), which clears data_version_.
        over_bound_version_ = data_version_;
        drop();
        return;
    }
    // In listing order the newest row comes last among items created at
    // the same moment: first of them here.
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), e.created,
                                     [](const Entry& x, double created) { return x.created < created; });
    entries_.insert(at, std::move(e));
}

void SearchCache::removed(std::string_view item_id) {
    // Comes before the lookup because an unloaded cache has no entries and returns early below,
    // yet the deletion must still let refresh try again.
    over_bound_version_.reset();
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == item_id; });
    if (it == entries_.end()) return;
    bytes_ -= size_of(*it);
    entries_.erase(it);
}

void SearchCache::drop() {
    data_version_.reset();
    entries_ = {};  // gives the memory back, not only the entries
    bytes_ = 0;
}

bool SearchCache::next_matches(const MatchQuery& query, std::size_t* pos, std::size_t max,
                               std::vector<std::string>& out) const {
    while (*pos < entries_.size() && out.size() < max) {
        // The vector runs oldest first, so positions count from its back: with 5 entries, *pos 0
        // reads index 4 and *pos 4 reads index 0.
        const Entry& e = entries_[entries_.size() - 1 - *pos];
        ++*pos;
        if (folded_matches(query, e.text)) out.push_back(e.id);
    }
    return *pos == entries_.size();
}

}  // namespace velmora::library
