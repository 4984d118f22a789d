// UTF-8 text helpers with Python's semantics (on utf8proc).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// True when `s` is well-formed UTF-8.
bool valid_utf8(std::string_view s);
// Latin-1 bytes as UTF-8 text (each byte is the code point of its value).
std::string latin1_to_utf8(std::string_view bytes);
// Number of code points (Python len()). Invalid bytes count one each.
std::size_t cp_len(std::string_view s);
// First `n` code points.
std::string cp_prefix(std::string_view s, std::size_t n);

// Python's str.lower()/upper()/casefold(): full Unicode case mappings
// ("ß".upper() is "SS", "İ".lower() is "i̇", a word-final "Σ" lowers to "ς").
// Bytes that are not valid UTF-8 pass through unchanged.
std::string py_lower(std::string_view s);
std::string py_upper(std::string_view s);
std::string py_casefold(std::string_view s);

// Python str.strip()/lstrip()/rstrip() without arguments: Unicode white space.
std::string py_strip(std::string_view s);
std::string py_lstrip(std::string_view s);
std::string py_rstrip(std::string_view s);
// str.strip(chars): removes, from both ends, any code point in `chars`.
std::string py_strip_chars(std::string_view s, std::string_view chars);

// str.split() without arguments: runs of Unicode white space, no empty parts.
std::vector<std::string> py_split(std::string_view s);
// str.split(sep, maxsplit): maxsplit < 0 means all; an empty `sep` throws
// std::invalid_argument, as Python raises ValueError.
std::vector<std::string> py_split(std::string_view s, std::string_view sep, int maxsplit = -1);

// str.splitlines(): split at \n, \r\n, \r, \v, \f, \x1c to \x1e, U+0085,
// U+2028 and U+2029, the breaks dropped; no last empty part.
std::vector<std::string> py_splitlines(std::string_view s);
// Python's str.isspace() for one code point.
bool is_space_cp(char32_t cp);
// Whether every byte of `s` is an ASCII letter or digit: an id that passes
// holds no dot, slash or other path character. The empty text passes; a
// caller that must have one character tests for it.
bool only_ascii_alnum(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// Python `"%s" % x`-free join.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace velmora
