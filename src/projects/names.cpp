/*
 * Hashes text for use in names, tests project ids, and finds the texture documents of a project.
 * The hash and the id test share one UTF-8 walk. The index sorts document names by owner when it
 * is built, and later look-ups only read it.
 */
#include "projects/names.hpp"

#include "shared/record.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>

namespace velmora::projects {
namespace {

// Calls fn(code point) for each code point; false on invalid UTF-8.
template <class F>
bool for_each_cp(std::string_view s, F fn) {
    std::size_t i = 0;
    while (i < s.size()) {
        utf8proc_int32_t c = 0;
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                        static_cast<utf8proc_ssize_t>(s.size() - i), &c);
        // Stops at the bad byte, but fn has already seen the code points before it, so callers
        // must discard what they gathered.
        if (n <= 0) return false;
        fn(static_cast<std::uint32_t>(c));
        i += static_cast<std::size_t>(n);
    }
    return true;
}

// Combining marks do not count: a precomposed "é" passes, while "e" followed by U+0301 fails.
bool letter_or_digit(std::uint32_t cp) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

std::size_t tildes(std::string_view s) {
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '~'));
}

}  // namespace

std::string _fnv1a_36(std::string_view text) {
    std::uint32_t h = 2166136261u;
    const auto mix = [&h](std::uint32_t c) { h = (h ^ c) * 16777619u; };
    if (!for_each_cp(text, mix)) {
        // Texts reach here from JSON and are valid UTF-8; anything else is
        // hashed byte by byte rather than refused.
        h = 2166136261u;
        for (const unsigned char b : text) mix(b);
    }
    // The loop below would write no digit for zero.
    if (h == 0) return "0";
    static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    while (h != 0) {
        // Digits come out lowest first, so each goes in front: 100 gives "s" (28), then "2", hence
        // "2s".
        out.insert(out.begin(), DIGITS[h % 36]);
        h /= 36;
    }
    return out;
}

// "ab-1" passes; "--" fails because nothing but dashes was seen, and "a~b" fails on the "~".
bool id_ok(std::string_view pid) {
    bool any = false;
    bool ok = true;
    const bool valid = for_each_cp(pid, [&](std::uint32_t cp) {
        if (cp == '-') return;
        any = true;
        if (!letter_or_digit(cp)) ok = false;
    });
    return valid && any && ok;
}

UvDocsIndex::UvDocsIndex(const std::vector<std::string>& docs) {
    for (const auto& name : docs) {
        if (name == "uv") {
            first_.push_back(name);
            continue;
        }
        if (!name.starts_with("uv~")) continue;
        const std::size_t n = tildes(name);
        if (n == 1) {
            first_.push_back(name);
        } else if (n == 2) {
            // "uv~p1~3f" has its second "~" at 5, so the owner is the two characters from 3, "p1".
            // An empty owner, as in "uv~~3f", is dropped.
            const std::size_t second = name.find('~', 3);
            if (second > 3) by_id_[name.substr(3, second - 3)].push_back(name);
        }
    }
}

const std::vector<std::string> UvDocsIndex::none_;

// The reference points into the index or to none_, so it must not outlive the index.
const std::vector<std::string>& UvDocsIndex::of(const Json& project) const {
    const Json& doc_value = shared::member(project, "doc");
    if (!doc_value.is_string()) return none_;
    const std::string_view doc = doc_value.get_string();
    if (doc == "canvas") return first_;
    if (!doc.starts_with("canvas~")) return none_;
    // An id holding "~" would need a third "~" in the name: it owns nothing.
    const auto it = by_id_.find(std::string(doc.substr(7)));
    return it == by_id_.end() ? none_ : it->second;
}

std::vector<std::string> _uv_docs_for(const Json& project, const std::vector<std::string>& docs) {
    // The index is a temporary; returning by value copies the names before it is destroyed.
    return UvDocsIndex(docs).of(project);
}

}  // namespace velmora::projects
