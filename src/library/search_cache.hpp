// The folded search text of every item, kept in memory in listing order.
// A search with few hits would otherwise make SQLite walk and fold every
// row of the library; here it is one pass over memory, and SQLite reads
// only the rows whose text matches.
#pragma once

#include "library/text_match.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::library {

class Database;

class SearchCache {
public:
    // Loads the cache on first use, and again whenever another connection
    // has committed a change to the file since. Throws SqliteError.
    void refresh(Database& db);
    // Takes in the item this connection has just inserted, or forgets one
    // it has deleted; nothing while the cache is not loaded.
    void added(Database& db, std::string_view item_id);
    void removed(std::string_view item_id);

    // Appends to `out` the ids of the items whose text matches `query`,
    // newest first (ties in row order, as `ORDER BY created DESC` gives
    // them), going on from the `*pos`-th newest item until `out` holds
    // `max` ids; `*pos` moves past the items looked at. Returns whether
    // every item has been looked at.
    bool next_matches(const MatchQuery& query, std::size_t* pos, std::size_t max,
                      std::vector<std::string>& out) const;

private:
    struct Entry {
        double created;
        std::string id;
        std::string text;  // fold_search_text(prompt, workflow)
    };
    // Oldest first: the listing order reversed, so a new item is appended.
    std::vector<Entry> entries_;
    std::optional<std::int64_t> data_version_;  // set once loaded
};

}  // namespace velmora::library
