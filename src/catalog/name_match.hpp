// Searching the catalog's name hints in file names and other outside texts.
// Patterns are compiled once; a text that is not valid UTF-8 is searched with
// its invalid sequences read as U+FFFD; a search never throws.
#pragma once

#include "core/regex.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::catalog {

// `text` itself when it is valid UTF-8, else a copy with U+FFFD in place of
// each invalid sequence.
std::string utf8_text(std::string_view text);
// The lower-cased text, and the lower-cased base name (base_name), each as
// valid UTF-8: what the hints are searched in.
std::string hint_text(std::string_view text);
std::string hint_base(std::string_view name);

// The family the first matching hint gives an already lower-cased text.
std::optional<std::string> family_from_lower(std::string_view lower);

// Whether `re` is found in `text`, which must be valid UTF-8 (utf8_text,
// hint_text, hint_base); a search that fails (match limit) counts as not found.
bool found(const Regex& re, std::string_view text);
// The leftmost match of `re` in `text`, as found() reads it.
std::optional<std::string> first_match(const Regex& re, std::string_view text);

// found() with `pattern` compiled at its first use and kept.
bool name_search(std::string_view pattern, std::string_view text);

}  // namespace velmora::catalog
