// The library's reading and small changes: the gallery's listing, one item,
// the favourite mark, deletion and the file paths.
#include "library/library_impl.hpp"

#include "core/text.hpp"
#include "library/text_match.hpp"

#include <algorithm>
#include <unordered_map>

namespace velmora::library {

namespace {

constexpr std::int64_t MAX_LIST_LIMIT = 200;
// Most ids of matching items handed to one query of the other filters.
constexpr std::size_t MAX_SEARCH_BATCH = 4096;

// A file that is already gone counts as removed, so an item that has no mask can be deleted like
// the others; any other failure throws.
void remove_if_present(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw std::filesystem::filesystem_error("Cannot remove file", file, ec);
}

}  // namespace

// The WHERE text and `values` grow together: each "?" added to the text needs its value appended
// at the same moment, because `run` binds them by position.
JsonArray Library::list(const ListQuery& query) {
    std::string sql = "SELECT * FROM items WHERE 1=1";
    std::vector<Json> values;
    if (query.masked) {
        // An item without a `masked` entry gives NULL, which IFNULL turns into 0, so asking for
        // unmasked items also finds those that were never marked.
        sql += " AND IFNULL(json_extract(params, '$.masked'), 0) = ?";
        values.emplace_back(*query.masked ? 1 : 0);
    }
    if (query.before && *query.before != 0) {
        sql += " AND created < ?";
        values.emplace_back(*query.before);
    }
    if (query.kind && !query.kind->empty()) {
        sql += " AND kind = ?";
        values.emplace_back(*query.kind);
    }
    if (query.favorites) sql += " AND favorite = 1";
    // A limit of 0 or -5 becomes 1 and 1000 becomes 200, so the batch loop below starts with a
    // batch of at least one.
    const auto limit = static_cast<std::size_t>(std::clamp<std::int64_t>(query.limit, 1, MAX_LIST_LIMIT));
    const std::string q = py_strip(query.q);

    std::vector<JsonObject> rows;
    {
        // Held over all batches of a search, so that the cache, the position in it and the table
        // stay in step while other threads add or delete items.
        std::lock_guard hold(impl_->lock);
        const auto run = [&](const std::string& text, const std::vector<Json>& bound, auto&& take) {
            auto select = impl_->db.prepare(text);
            for (std::size_t i = 0; i < bound.size(); ++i) select.bind(static_cast<int>(i + 1), bound[i]);
            while (select.step()) take(select.row());
        };
        if (q.empty()) {
            values.emplace_back(static_cast<std::int64_t>(limit));
            run(sql + " ORDER BY created DESC LIMIT ?", values,
                [&](JsonObject row) { rows.push_back(std::move(row)); });
        } else if (!impl_->search.refresh(impl_->db)) {
            // Past the cache's bound: SQLite folds and matches every row.
            values.emplace_back(q);
            // Bound after `q`, since the match's "?" stands before the LIMIT's in the text.
            values.emplace_back(static_cast<std::int64_t>(limit));
            run(sql + " AND velmora_match(prompt, workflow, ?) ORDER BY created DESC LIMIT ?", values,
                [&](JsonObject row) { rows.push_back(std::move(row)); });
        } else {
            // The cache gives the items whose text matches, newest first; the
            // other filters pick among them, a batch at a time, until the
            // page is full.
            const MatchQuery words = fold_query(q);
            // The ids travel as one JSON array in a single parameter, so the statement text stays
            // the same whatever the size of the batch.
            sql += " AND id IN (SELECT value FROM json_each(?))";
            // Holds the last place for the id list, which each round overwrites through
            // values.back().
            values.emplace_back(nullptr);
            // The first batch is as large as the page, enough when no other filter drops anything.
            // With a limit of 60 the batches run 60, 120, 240 and so on up to 4096, so a rare
            // combination of filters needs few rounds.
            std::size_t pos = 0, batch = limit;
            bool done = false;
            while (rows.size() < limit && !done) {
                std::vector<std::string> ids;
                done = impl_->search.next_matches(words, &pos, batch, ids);
                if (ids.empty()) break;
                JsonArray id_list(ids.begin(), ids.end());
                values.back() = dumps_compact(Json(std::move(id_list)));
                // The statement has no ORDER BY, so its rows may come in any order; looking them
                // up by id in the order of `ids` restores newest first.
                std::unordered_map<std::string, JsonObject> found;
                run(sql, values, [&](JsonObject row) {
                    if (const auto* id = row.at("id").if_string())
                        found.emplace(std::string(*id), std::move(row));
                });
                for (const auto& id : ids) {
                    // A later batch can hold more matches than the page has room for.
                    if (rows.size() == limit) break;
                    if (const auto it = found.find(id); it != found.end())
                        rows.push_back(std::move(it->second));
                }
                batch = std::min(batch * 2, MAX_SEARCH_BATCH);
            }
        }
    }
    // The params are parsed here, after the lock is released, so other threads need not wait for
    // it.
    JsonArray items;
    items.reserve(rows.size());
    for (const auto& row : rows) items.emplace_back(_public(row));
    return items;
}

std::optional<JsonObject> Library::get(std::string_view item_id, bool full) {
    const auto row = _row(item_id);
    if (!row) return std::nullopt;
    return _public(*row, full);
}

// For an unknown id the UPDATE changes no row and get() then returns none.
std::optional<JsonObject> Library::set_favorite(std::string_view item_id, bool favorite) {
    {
        std::lock_guard hold(impl_->lock);
        impl_->db.prepare("UPDATE items SET favorite = ? WHERE id = ?")
            .bind_int(1, favorite ? 1 : 0)
            .bind_text(2, item_id)
            .run();
    }
    return get(item_id);
}

// The row is read first because it alone holds the picture's file name. It is deleted before the
// files, so a failed file removal throws with the item already out of the listing.
bool Library::delete_(std::string_view item_id) {
    const auto row = _row(item_id);
    if (!row) return false;
    {
        std::lock_guard hold(impl_->lock);
        impl_->db.prepare("DELETE FROM items WHERE id = ?").bind_text(1, item_id).run();
        // Under the same lock as the DELETE, so no search runs between the two.
        impl_->search.removed(item_id);
    }
    remove_if_present(files_ / std::string(row->at("file").as_string()));
    remove_if_present(thumb_path(item_id));
    remove_if_present(mask_path(item_id));
    return true;
}

std::optional<std::filesystem::path> Library::path(std::string_view item_id) {
    const auto row = _row(item_id);
    if (!row) return std::nullopt;
    return files_ / std::string(row->at("file").as_string());
}

std::filesystem::path Library::thumb_path(std::string_view item_id) const {
    return thumbs_ / (std::string(item_id) + ".webp");
}

}  // namespace velmora::library
