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

// The path as routes match it: each segment between the path's own "/"
// decoded on its own, the "/" and "%" a decoded segment holds written back
// as "%2F" and "%25". So an encoded slash stays inside its segment, and no
// "." or ".." segment is ever made of one.
std::string routing_path(std::string_view raw_path);
// A segment (or the rest of a path) of routing_path's form as it was meant.
std::string routing_unescape(std::string_view s);

// Python's utf-8 decoding with errors="replace", back to UTF-8 text.
std::string utf8_replace_invalid(std::string_view bytes);

// Python parse_qsl(query, keep_blank_values=True): pairs split at "&", empty
// pieces skipped, a piece without "=" gives an empty value, "+" is a blank.
QueryParams parse_qsl(std::string_view query);

// Python quote(s, safe): letters, digits and "_.-~" plus the characters of
// `safe` stay; every other byte becomes %XX (upper-case hex).
std::string quote(std::string_view s, std::string_view safe = "/");

}  // namespace velmora::net
