/*
 * Tests how stored pictures are searched, listed, fetched and deleted. The match function is first
 * tried alone in an in-memory SQLite database, then through the library's list call, over rows
 * written straight into its database file so that times and fields are exact. Later tests mix such
 * rows with pictures added through the library itself, to check that search follows both, and that
 * deleting takes the files along with the row.
 */
#include "library/library_fixture.hpp"
#include "library/text_match.hpp"

#include "core/clock.hpp"

namespace velmora::library {
namespace {

namespace t = testing;
using t::LibraryTest;
using t::obj;

// One call of velmora_match. A null Json stands for SQL NULL, and expected is 1 for a match and 0
// for none.
struct MatchCase {
    std::string name;
    Json prompt, workflow, query;
    int expected;
};
class VelmoraMatch : public ::testing::TestWithParam<MatchCase> {};

// Registers the function on a fresh connection and calls it from SQL, so the argument and result
// conversions are tested along with the matching.
TEST_P(VelmoraMatch, FoldsCaseAndFindsEveryWord) {
    const auto& c = GetParam();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    register_velmora_match(db);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT velmora_match(?, ?, ?)", -1, &st, nullptr), SQLITE_OK);
    const Json* args[] = {&c.prompt, &c.workflow, &c.query};
    // SQLite numbers its parameters from 1, hence the i + 1.
    for (int i = 0; i < 3; ++i) {
        if (args[i]->is_null())
            sqlite3_bind_null(st, i + 1);
        else
            sqlite3_bind_text(st, i + 1, args[i]->get_string().c_str(), -1, SQLITE_TRANSIENT);
    }
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // The type is checked on its own because sqlite3_column_int would also read a NULL result as
    // 0, which would pass for "no match".
    EXPECT_EQ(sqlite3_column_type(st, 0), SQLITE_INTEGER);
    EXPECT_EQ(sqlite3_column_int(st, 0), c.expected);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// A query without words matches everything, even two NULL columns; U+3000, the ideographic space,
// counts as blank. Words may be found in different columns, but a single word may not run from the
// end of one into the start of the next: "dfo" fails on "red" and "fox". Folding is the full
// Unicode kind, where ß equals ss in either direction.
INSTANTIATE_TEST_SUITE_P(Library, VelmoraMatch,
                         ::testing::Values(MatchCase{"null_query", "x", "y", nullptr, 1},
                                           MatchCase{"blank_query", nullptr, nullptr, " \t\u3000", 1},
                                           MatchCase{"across_prompt_and_workflow", "A red Fox", "Flux dev",
                                                     "fox FLUX", 1},
                                           MatchCase{"every_word_needed", "fox", nullptr, "fox cat", 0},
                                           MatchCase{"full_case_folding", "Straße", nullptr, "STRASSE", 1},
                                           MatchCase{"folding_in_query", "STRASSE", nullptr, "straße", 1},
                                           MatchCase{"cyrillic", "Рыжий КОТ", nullptr, "кот", 1},
                                           MatchCase{"substrings", "a red fox", nullptr, "ed fo", 1},
                                           MatchCase{"not_across_the_join", "red", "fox", "dfo", 0},
                                           MatchCase{"repeated_words", "cat", nullptr, "cat cat CAT", 1}),
                         [](const auto& info) { return info.param.name; });

// Five rows 100 seconds apart, so a result can be read as a list of ids, newest first.
class Listing : public LibraryTest {
protected:
    void SetUp() override {
        // Fields in order: id, created, kind, prompt, workflow, params, favorite. The rows differ
        // in how "masked" is given: true, absent, false, null, and in a05 no params at all.
        insert({"a01", 100, "generation", "a dog and a catalogue", "Flux dev", R"({"masked": true})", 0});
        insert({"a02", 200, "upload", "cat.png", nullptr, "{}", 1});
        insert({"a03", 300, "generation", "Straße im Regen", "SDXL", R"({"masked": false})", 0});
        insert({"a04", 400, "generation", nullptr, "Flux dev", R"({"masked": null})", 1});
        insert({"a05", 500, "generation", "ein Hund", nullptr, nullptr, 0});
    }
    std::vector<std::string> list(ListQuery q) { return ids(lib->list(q)); }
    using V = std::vector<std::string>;
};

TEST_F(Listing, FiltersInEveryCombination) {
    EXPECT_EQ(list({}), (V{"a05", "a04", "a03", "a02", "a01"}));
    EXPECT_EQ(list({.before = 400}), (V{"a03", "a02", "a01"}));
    // A bound of 0 counts as no bound; taken literally it would leave the list empty.
    EXPECT_EQ(list({.before = 0}), (V{"a05", "a04", "a03", "a02", "a01"}));
    EXPECT_EQ(list({.kind = "upload"}), (V{"a02"}));
    // The kind is compared exactly, upper and lower case included, while an empty kind does not
    // filter.
    EXPECT_EQ(list({.kind = "Upload"}), (V{}));
    EXPECT_EQ(list({.kind = ""}).size(), 5u);
    EXPECT_EQ(list({.favorites = true}), (V{"a04", "a02"}));
    // False means "do not filter" here, not "show those that are no favourites".
    EXPECT_EQ(list({.favorites = false}).size(), 5u);
    EXPECT_EQ(list({.masked = true}), (V{"a01"}));
    // Unlike favorites, masked has three states: unset does not filter, and false takes each row
    // whose value is not true, so absent, null and missing params all count as unmasked.
    EXPECT_EQ(list({.masked = false}), (V{"a05", "a04", "a03", "a02"}));
    // Both words are needed, and "cat" is found inside "catalogue"; a02 has a cat but no dog.
    EXPECT_EQ(list({.q = "cat dog"}), (V{"a01"}));
    EXPECT_EQ(list({.q = "CAT"}), (V{"a02", "a01"}));
    EXPECT_EQ(list({.q = "flux"}), (V{"a04", "a01"}));
    EXPECT_EQ(list({.q = "STRASSE"}), (V{"a03"}));
    EXPECT_EQ(list({.q = "   "}).size(), 5u);
    EXPECT_EQ(list({.kind = "generation", .favorites = true, .q = "dev"}), (V{"a04"}));
    // The bound is exclusive, so a03, created at exactly 300, is out before the text is looked at.
    EXPECT_EQ(list({.before = 300, .q = "cat"}), (V{"a02", "a01"}));
}

TEST_F(Listing, ClampsTheLimitAndPagesByCreationTime) {
    // Zero and negative limits are raised to 1 rather than giving an empty page or, as a negative
    // LIMIT does in SQLite, all rows.
    EXPECT_EQ(list({.limit = 0}), (V{"a05"}));
    EXPECT_EQ(list({.limit = -5}), (V{"a05"}));
    EXPECT_EQ(list({.limit = 2}), (V{"a05", "a04"}));
    const auto page = lib->list({.limit = 2});
    const double last = page.back().at("created").as_double();
    // The last creation time of one page, here 400, is the bound of the next; being exclusive, it
    // does not repeat a04.
    EXPECT_EQ(list({.limit = 2, .before = last}), (V{"a03", "a02"}));
}

TEST_F(LibraryTest, ListsAtMostSixtyByDefaultAndTwoHundredAtMost) {
    {
        t::RawDb db(dir.path() / "library.db");
        // One transaction for the 250 inserts, so SQLite does not commit each row by itself. The
        // block closes this connection before the library reads.
        db.query("BEGIN");
        for (int i = 0; i < 250; ++i)
            db.query("INSERT INTO items (id, created, kind, file) VALUES (?, ?, 'upload', 'f.png')",
                     {Json("id" + std::to_string(i)), Json(static_cast<double>(i))});
        db.query("COMMIT");
    }
    EXPECT_EQ(lib->list().size(), 60u);
    EXPECT_EQ(lib->list().front().at("id"), "id249");
    EXPECT_EQ(lib->list({.limit = 1000}).size(), 200u);
}

// Search has to see rows however they came in: through the library, or through a second connection
// the library knows nothing about.
TEST_F(LibraryTest, SearchFollowsEveryChangeAndKeepsTheListingOrder) {
    const auto raw_insert = [&](const std::string& id, double created, const std::string& prompt, int fav) {
        t::RawDb db(dir.path() / "library.db");
        db.query(
            "INSERT INTO items (id, created, kind, file, prompt, favorite) "
            "VALUES (?, ?, 'upload', 'f.png', ?, ?)",
            {Json(id), Json(created), Json(prompt), Json(fav)});
    };
    // Creation time equals the index and just the first three rows are favourites, so the wanted
    // rows lie at the very end of the newest-first order.
    for (int i = 0; i < 300; ++i) raw_insert("id" + std::to_string(i), i, "fox " + std::to_string(i), i < 3);
    raw_insert("tie1", 500, "tie", 0);
    raw_insert("tie2", 500, "tie", 0);
    const auto search = [&](ListQuery q) { return ids(lib->list(q)); };
    using V = std::vector<std::string>;
    // The few favourites are the oldest matches: found across several batches.
    EXPECT_EQ(search({.favorites = true, .q = "FOX"}), (V{"id2", "id1", "id0"}));
    // Both rows share the time 500, so their order rests on the tie-break. The search must settle
    // it just as the plain listing does, whichever way that is.
    EXPECT_EQ(search({.q = "tie"}), search({.limit = 2}));

    const std::string added(
        lib->add(t::rgb_png(4, 4), "generation", obj(R"({"prompt": "Red Fox"})")).at("id").as_string());
    EXPECT_EQ(search({.q = "red fox"}), (V{added}));
    // A time far ahead of the present clock, so this row sorts before the picture just added.
    raw_insert("late", 1e12, "a late fox", 0);  // written by another connection
    EXPECT_EQ(search({.limit = 2, .q = "fox"}), (V{"late", added}));
    EXPECT_TRUE(lib->delete_(added));
    EXPECT_EQ(search({.q = "red"}), (V{}));
}

TEST_F(LibraryTest, FavouritesGetAndPaths) {
    const JsonObject item = lib->add(t::rgb_png(8, 8), "generation", obj(R"({"api_prompt": {"1": {}}})"));
    const std::string id(item.at("id").as_string());
    EXPECT_EQ(lib->set_favorite(id, true)->at("favorite"), true);
    EXPECT_EQ(lib->get(id)->at("favorite"), true);
    // The api_prompt is left out of an item unless the second argument asks for it.
    EXPECT_FALSE(lib->get(id)->contains("api_prompt"));
    EXPECT_TRUE(lib->get(id, true)->contains("api_prompt"));
    EXPECT_EQ(lib->set_favorite(id, false)->at("favorite"), false);
    // An unknown id gives an empty result here and in the next two calls, not an exception.
    EXPECT_FALSE(lib->set_favorite("nope", true));
    EXPECT_FALSE(lib->get("nope"));
    EXPECT_FALSE(lib->path("nope"));
    // These two build a path from the id alone: no such row exists, and the file need not either.
    EXPECT_EQ(lib->thumb_path("anything1"), dir.path() / "thumbs" / "anything1.webp");
    EXPECT_EQ(lib->mask_path("anything1"), dir.path() / "thumbs" / "anything1.mask.png");

    const auto picture = *lib->path(id);
    std::filesystem::remove(picture);
    EXPECT_EQ(lib->path(id), picture);  // the row still names it
}

TEST_F(LibraryTest, DeletesTheRowAndItsFiles) {
    const auto mask = t::encoded(t::solid(8, 8, {255}), ".png");
    const std::string with_mask(lib->add(t::rgb_png(8, 8), "generation", {}, mask).at("id").as_string());
    // Collected before the deletion, since path() needs the row to find the picture's name.
    const auto files = {*lib->path(with_mask), lib->thumb_path(with_mask), lib->mask_path(with_mask)};
    for (const auto& f : files) ASSERT_TRUE(std::filesystem::exists(f));
    EXPECT_TRUE(lib->delete_(with_mask));
    for (const auto& f : files) EXPECT_FALSE(std::filesystem::exists(f));
    // The second call finds no row and reports false.
    EXPECT_FALSE(lib->delete_(with_mask));

    insert({"bare", 1});  // a row whose files never existed
    // Files that are already missing do not make the deletion fail.
    EXPECT_TRUE(lib->delete_("bare"));
    EXPECT_FALSE(lib->get("bare"));
}

TEST_F(LibraryTest, SearchTakesTheCreationTimeFromTheClock) {
    Clock::set_for_test([] { return 1234.5; }, {});
    const JsonObject item = lib->add(t::rgb_png(4, 4), "generation");
    // The replaced clock is global, so it is put back right after the one call that needs it,
    // before a check can fail.
    Clock::reset();
    EXPECT_EQ(item.at("created"), 1234.5);
    EXPECT_EQ(lib->list({.before = 1234.6}).size(), 1u);
    // A bound equal to the creation time leaves the item out, while 1234.6 lets it in.
    EXPECT_EQ(lib->list({.before = 1234.5}).size(), 0u);
}

}  // namespace
}  // namespace velmora::library
