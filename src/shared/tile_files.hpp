// Telling the tile files of one document apart on disk, in the folder layout
// (tiles/<doc>/<name>) and the legacy flat one (tiles/<doc>~<name>).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace velmora::shared::detail {

// Names that collection and the listing pass over: hidden files, and partial
// or temporary writes (".x", "x.part", "x.tmp").
bool passed_over(std::string_view name);

// The tile name of a flat-layout file of `doc`: "<doc>~<name>" holding
// exactly one "~" more than `doc` (so "canvas~p1~t1" belongs to "canvas~p1",
// not to "canvas"); nullopt for any other entry name.
std::optional<std::string_view> legacy_tile_name(std::string_view entry, std::string_view doc);

// Calls `fn(path, name)` for each regular file (links followed) of `folder`
// that is a tile file of `doc`: every entry when `flat` is false (the
// document's own folder), else the flat-layout entries of `doc` in the tiles
// folder. Entries passed_over() are left out unless `all` is set. A failure
// of the listing or of testing an entry's kind ends the walk quietly.
void for_each_tile_file(const std::filesystem::path& folder, std::string_view doc, bool flat, bool all,
                        const std::function<void(const std::filesystem::path&, std::string_view)>& fn);

}  // namespace velmora::shared::detail
