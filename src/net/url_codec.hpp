// Percent-encoding and query strings, with the semantics of Python's
// urllib.parse (unquote with errors="replace", parse_qsl with blank values
// kept, quote), which the request helpers and redirects follow.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::net {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Decodes %XX escapes (a "%" not followed by two hex digits stays as it is);
// with `plus_as_space` a "+" becomes a blank first. Bytes that do not form
// valid UTF-8 become U+FFFD, one per maximal ill-formed subsequence.
std::string percent_decode(std::string_view s, bool plus_as_space = false);

// Python's utf-8 decoding with errors="replace", back to UTF-8 text.
std::string utf8_replace_invalid(std::string_view bytes);

// Python parse_qsl(query, keep_blank_values=True): pairs split at "&", empty
// pieces skipped, a piece without "=" gives an empty value, "+" is a blank.
QueryParams parse_qsl(std::string_view query);

// Python quote(s, safe): letters, digits and "_.-~" plus the characters of
// `safe` stay; every other byte becomes %XX (upper-case hex).
std::string quote(std::string_view s, std::string_view safe = "/");

}  // namespace velmora::net
