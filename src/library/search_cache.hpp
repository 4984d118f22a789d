// The folded search text of every item, kept in memory in listing order.
// A search with few hits would otherwise make SQLite walk and fold every
// row of the library; here it is one pass over memory, and SQLite reads
// only the rows whose text matches. The cache grows with the library, so
// it has a bound: a library whose texts take more than that is searched by
// SQLite alone (velmora_match over every row) and holds no cache.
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

// Most bytes the cache's entries take, about 120,000 items of a few lines
// of prompt each.
inline constexpr std::size_t SEARCH_CACHE_MAX_BYTES = 32u << 20;

class SearchCache {
public:
    explicit SearchCache(std::size_t max_bytes = SEARCH_CACHE_MAX_BYTES) : max_bytes_(max_bytes) {}

    // Loads the cache on first use, and again whenever another connection
    // has committed a change to the file since. Returns false, holding
    // nothing, while the library's texts are past the bound. Throws
    // SqliteError.
    bool refresh(Database& db);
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
    static std::size_t size_of(const Entry& e) { return sizeof(Entry) + e.id.size() + e.text.size(); }
    void drop();

    std::size_t max_bytes_;
    std::size_t bytes_ = 0;  // size_of every entry
    // Oldest first: the listing order reversed, so a new item is appended.
    std::vector<Entry> entries_;
    std::optional<std::int64_t> data_version_;  // set once loaded
    // The data version at which the library was found past the bound; a
    // deletion here may bring it back within, so that clears it.
    std::optional<std::int64_t> over_bound_version_;
};

}  // namespace velmora::library
