#include "library/text_match.hpp"

#include "core/text.hpp"
#include "library/sqlite_db.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace velmora::library {

namespace {

// Case folding is per code point and context-free, so runs of ASCII (plain
// lower-casing) and runs of other characters (the Unicode tables) fold
// apart. The search folds every row a listing leaves, and most are ASCII:
// one branch-free pass lowers them and tells whether anything else is there.
void append_folded(std::string& out, std::string_view s) {
    const std::size_t at = out.size();
    out.resize(at + s.size());
    char* dst = out.data() + at;
    unsigned high = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
        const unsigned c = static_cast<unsigned char>(s[k]);
        high |= c;
        dst[k] = static_cast<char>(c + (c - 'A' < 26u ? 32u : 0u));
    }
    if (high < 0x80) return;
    out.resize(at);
    const auto is_ascii = [&](std::size_t i) { return static_cast<unsigned char>(s[i]) < 0x80; };
    for (std::size_t i = 0; i < s.size();) {
        std::size_t j = i;
        while (j < s.size() && is_ascii(j)) ++j;
        append_folded(out, s.substr(i, j - i));
        i = j;
        while (j < s.size() && !is_ascii(j)) ++j;
        if (j > i) out.append(py_casefold(s.substr(i, j - i)));
        i = j;
    }
}

std::string_view arg_text(sqlite3_value* v) {
    if (sqlite3_value_type(v) == SQLITE_NULL) return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(v)))
                : std::string_view{};
}

void velmora_match_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
    try {
        // The query is the same for every row of a statement: fold it once.
        auto* query = static_cast<MatchQuery*>(sqlite3_get_auxdata(ctx, 2));
        const bool cached = query != nullptr;
        if (!cached) query = new MatchQuery(fold_query(arg_text(argv[2])));
        const bool hit = text_matches(*query, arg_text(argv[0]), arg_text(argv[1]));
        if (!cached) sqlite3_set_auxdata(ctx, 2, query, [](void* p) { delete static_cast<MatchQuery*>(p); });
        sqlite3_result_int(ctx, hit ? 1 : 0);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

}  // namespace

MatchQuery fold_query(std::string_view query) {
    return MatchQuery{py_split(py_casefold(py_strip(query)))};
}

void fold_search_text(std::string& out, std::string_view prompt, std::string_view workflow) {
    out.clear();
    append_folded(out, prompt);
    out.push_back(' ');
    append_folded(out, workflow);
}

bool folded_matches(const MatchQuery& query, std::string_view folded) {
    return std::all_of(query.words.begin(), query.words.end(), [&](const std::string& w) {
        // glibc's memmem skips ahead by pairs of bytes: several times
        // faster here than find(), which stops at every first letter.
        return memmem(folded.data(), folded.size(), w.data(), w.size()) != nullptr;
    });
}

bool text_matches(const MatchQuery& query, std::string_view prompt, std::string_view workflow) {
    if (query.words.empty()) return true;
    thread_local std::string haystack;
    fold_search_text(haystack, prompt, workflow);
    return folded_matches(query, haystack);
}

void register_velmora_match(sqlite3* db) {
    if (sqlite3_create_function_v2(db, "velmora_match", 3, SQLITE_UTF8, nullptr, &velmora_match_sql, nullptr,
                                   nullptr, nullptr) != SQLITE_OK)
        throw SqliteError(sqlite3_errmsg(db));
}

}  // namespace velmora::library
