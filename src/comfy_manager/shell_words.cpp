/*
 * Splits an argument text in two attempts: first by quoting rules, then at white space when the
 * quoting is broken. posix_split walks the text once and returns either the whole word list or
 * nothing, so words parsed before an error are dropped and the fallback starts again from the full
 * text.
 */
#include "comfy_manager/shell_words.hpp"

#include "core/text.hpp"

#include <optional>

namespace velmora::comfy_manager {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// None when the text has an unclosed quote or ends in a lone backslash.
std::optional<std::vector<std::string>> posix_split(std::string_view s) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word.empty() so that empty quotes count: a '' b gives three words, the
    // middle one empty.
    bool in_word = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (is_blank(c)) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else if (c == '\\') {
            if (++i == s.size()) return std::nullopt;
            word += s[i];
            in_word = true;
        } else if (c == '\'') {
            const auto close = s.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(s.substr(i + 1, close - i - 1));
            i = close;
            in_word = true;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= s.size()) return std::nullopt;
                if (s[i] == '"') break;
                // Before other characters the backslash stays: "a\n" in double quotes keeps three
                // characters.
                if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) ++i;
                word += s[i];
            }
            in_word = true;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

}  // namespace

std::vector<std::string> split_shell_words(std::string_view text) {
    if (auto words = posix_split(text)) return *words;
    return py_split(text);
}

}  // namespace velmora::comfy_manager
