/*
 * Tests that a search finds the same items whether or not the library's texts fit the cache's
 * bound. One test drives SearchCache with a bound of 4096: it changes rows, calls refresh(), and
 * then looks at what the cache matches. The other fills a library past the default bound and
 * searches through its list().
 */
#include "library/search_cache.hpp"
#include "library/library_fixture.hpp"
#include "library/sqlite_db.hpp"
#include "library/text_match.hpp"

namespace velmora::library {
namespace {

namespace t = testing;
using t::LibraryTest;
using V = std::vector<std::string>;

class SearchBound : public LibraryTest {
protected:
    // Written by another connection, as the engine's jobs or a second tab are.
    void raw_insert(const std::string& id, double created, const std::string& prompt) {
        t::RawDb db(dir.path() / "library.db");
        db.query("INSERT INTO items (id, created, kind, file, prompt) VALUES (?, ?, 'upload', 'f.png', ?)",
                 {Json(id), Json(created), Json(prompt)});
    }
    void raw_delete(const std::string& id) {
        t::RawDb db(dir.path() / "library.db");
        db.query("DELETE FROM items WHERE id = ?", {Json(id)});
    }
    // Each call starts at position 0 and drops the position afterwards, so one search does not
    // affect the next.
    static V matches(const SearchCache& cache, std::string_view q) {
        std::size_t pos = 0;
        V out;
        cache.next_matches(fold_query(q), &pos, 100, out);
        return out;
    }
};

TEST_F(SearchBound, CacheHoldsNothingWhileTheTextsArePastItsBound) {
    for (int i = 0; i < 3; ++i) raw_insert("id" + std::to_string(i), i, "fox " + std::to_string(i));
    Database db(dir.path() / "library.db");
    SearchCache cache(4096);
    ASSERT_TRUE(cache.refresh(db));
    // Newest first: id0 to id2 were created at 0, 1 and 2.
    EXPECT_EQ(matches(cache, "fox"), (V{"id2", "id1", "id0"}));

    // This prompt alone is 8196 bytes, past the bound of 4096. The cache then gives up the older
    // rows too, so it does not answer from a part of the library.
    raw_insert("big", 10, "fox " + std::string(8192, 'x'));
    EXPECT_FALSE(cache.refresh(db));
    EXPECT_EQ(matches(cache, "fox"), V{});
    EXPECT_FALSE(cache.refresh(db));  // the same library: not walked again

    raw_delete("big");
    ASSERT_TRUE(cache.refresh(db));
    EXPECT_EQ(matches(cache, "fox"), (V{"id2", "id1", "id0"}));

    // This connection's own insert and delete leave the data version alone.
    db.exec(
        "INSERT INTO items (id, created, kind, file, prompt) VALUES ('own', 11, 'upload', 'f.png', 'fox " +
        std::string(8192, 'y') + "')");
    // For that reason added() and removed() have to tell the cache of such a change before the
    // next refresh().
    cache.added(db, "own");
    EXPECT_FALSE(cache.refresh(db));
    db.exec("DELETE FROM items WHERE id = 'own'");
    cache.removed("own");
    ASSERT_TRUE(cache.refresh(db));
    EXPECT_EQ(matches(cache, "fox 1"), (V{"id1"}));
}

TEST_F(SearchBound, LibraryPastTheBoundSearchesTheSameWay) {
    // Prompts of 1 MiB: the library's texts pass SEARCH_CACHE_MAX_BYTES.
    const std::size_t items = SEARCH_CACHE_MAX_BYTES / (1u << 20) + 4;
    const std::string filler(1u << 20, 'x');
    for (std::size_t i = 0; i < items; ++i)
        raw_insert("id" + std::to_string(i), static_cast<double>(i),
                   (i % 10 == 3 ? "red fox " : "owl ") + filler + " n" + std::to_string(i));
    const auto search = [&](ListQuery q) { return ids(lib->list(q)); };
    // The ids ending in 3 match, so newest first gives id33, id23, id13, id3, and the limit keeps
    // two. This holds only for 34 to 43 items: another SEARCH_CACHE_MAX_BYTES can change the
    // expected ids.
    EXPECT_EQ(search({.limit = 2, .q = "RED FOX"}), (V{"id33", "id23"}));
    // The two words stand on either side of the 1 MiB filler, so the match needs the whole prompt
    // and not just its start.
    EXPECT_EQ(search({.q = "fox n13"}), (V{"id13"}));
    EXPECT_EQ(search({.q = "nothing"}), V{});
}

}  // namespace
}  // namespace velmora::library
