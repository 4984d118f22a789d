// Document names and tile keys, checked by hand-written matchers: a name
// travels into file paths, so anything outside the two patterns is refused
// before it is joined to a folder, and a check never backtracks or recurses,
// whatever the length of the text.
//
//   document: "canvas", "canvas~ID", "uv", "uv~ID", "uv~ID~ID"
//             (ID: 1 to 16 of a-z and 0-9)
//   tile key: document ":" name (name: 1 to 80 of A-Z a-z 0-9 _ . -,
//             neither "." nor "..")
#pragma once

#include <string_view>
#include <utility>

namespace velmora::shared {

// The whole text is a document name.
bool is_doc_name(std::string_view s);

// The whole text is a tile key.
bool is_tile_key(std::string_view key);

// (document, tile name) of a valid key; throws InvalidArgument("bad tile key").
std::pair<std::string_view, std::string_view> split_tile_key(std::string_view key);

}  // namespace velmora::shared
