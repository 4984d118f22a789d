/*
 * Recognises one document's tile files by their entry names and walks a folder to hand them to a
 * callback. In the flat layout the walk cuts the tile name out with legacy_tile_name; in the
 * folder layout the entry name is the tile name.
 */
#include "shared/tile_files.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace velmora::shared::detail {

bool passed_over(std::string_view name) {
    return name.starts_with('.') || name.ends_with(".part") || name.ends_with(".tmp");
}

std::optional<std::string_view> legacy_tile_name(std::string_view entry, std::string_view doc) {
    // The length test comes first because the last test reads the character just past the prefix.
    if (entry.size() <= doc.size() || !entry.starts_with(doc) || entry[doc.size()] != '~')
        return std::nullopt;
    const auto tildes = [](std::string_view s) { return std::count(s.begin(), s.end(), '~'); };
    if (tildes(entry) != tildes(doc) + 1) return std::nullopt;
    // The result is a view into entry and is valid only as long as that text.
    return entry.substr(doc.size() + 1);
}

void for_each_tile_file(const std::filesystem::path& folder, std::string_view doc, bool flat, bool all,
                        const std::function<void(const std::filesystem::path&, std::string_view)>& fn) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        std::string_view name = entry;
        if (flat) {
            const auto tile = legacy_tile_name(entry, doc);
            if (!tile) continue;
            name = *tile;
        }
        if (!all && passed_over(entry)) continue;
        std::error_code kind_ec;
        const bool regular = it->is_regular_file(kind_ec);
        // A dangling link, or a file gone since the listing, is simply no tile.
        if (kind_ec && kind_ec != std::errc::no_such_file_or_directory) return;
        // The name views this round's local entry, so fn must copy it to keep it.
        if (regular) fn(it->path(), name);
    }
}

}  // namespace velmora::shared::detail
