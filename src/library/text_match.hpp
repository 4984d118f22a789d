// The library's text search: every word of a query must occur, as a part of
// the text, in an item's prompt and workflow name, compared after Unicode
// full case folding ("STRASSE" finds "Straße"). Registered on the library's
// connection as the SQL function velmora_match(prompt, workflow, query).
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace velmora::library {

// A query stripped, case-folded and split at runs of white space; no words
// means every row matches.
struct MatchQuery {
    std::vector<std::string> words;
};

MatchQuery fold_query(std::string_view query);

// Sets `out` to casefold(prompt + " " + workflow), the text a query's
// words are looked for in.
void fold_search_text(std::string& out, std::string_view prompt, std::string_view workflow);

// Whether every word occurs in `folded`, a text from fold_search_text.
bool folded_matches(const MatchQuery& query, std::string_view folded);

// Whether every word occurs in casefold(prompt + " " + workflow).
bool text_matches(const MatchQuery& query, std::string_view prompt, std::string_view workflow);

// Registers velmora_match on `db`; it takes null for any argument (read as
// empty text) and gives the integer 1 or 0. Throws SqliteError.
void register_velmora_match(sqlite3* db);

}  // namespace velmora::library
