/*
 * Turns one entry of the folder map into a JSON listing by walking its directories on the real
 * disk. Each directory is collected, sorted and then measured before the next, so sorting holds
 * within a directory and not across the whole list. Problems on disk leave items out instead of
 * failing the call.
 */
#include "support/engine_standin/model_listing.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::standin {

namespace fs = std::filesystem;

JsonArray experiment_models(const JsonObject& folder_paths, std::string_view folder) {
    JsonArray out;
    const Json* entry = folder_paths.if_contains(folder);
    if (!entry || !entry->is_array()) return out;
    const JsonArray* dirs = &entry->get_array();
    const JsonArray* endings = nullptr;
    // The first element tells the two shapes apart. The endings must be taken before dirs is
    // pointed at the inner list, because both are read from the outer one.
    if (!dirs->empty() && (*dirs)[0].is_array()) {
        if (dirs->size() > 1 && (*dirs)[1].is_array()) endings = &(*dirs)[1].get_array();
        dirs = &(*dirs)[0].get_array();
    }
    const auto wanted = [&](const std::string& name) {
        // No endings list accepts any file, whereas an empty one accepts none.
        if (!endings) return true;
        return std::any_of(endings->begin(), endings->end(),
                           [&](const Json& e) { return e.is_string() && name.ends_with(std::string(e.get_string())); });
    };
    for (std::size_t index = 0; index < dirs->size(); ++index) {
        // Skipped entries still use up an index, so pathIndex remains the position in the map's
        // list.
        if (!(*dirs)[index].is_string()) continue;
        const fs::path dir(std::string((*dirs)[index].get_string()));
        std::vector<std::string> names;
        std::error_code ec;
        // A directory that cannot be opened sets ec and yields no names; an error midway ends the
        // walk but keeps the names found so far.
        for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code fe;
            if (!it->is_regular_file(fe)) continue;
            const auto name = it->path().lexically_relative(dir).generic_string();
            if (wanted(name)) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            struct stat st {};
            if (::stat((dir / name).c_str(), &st) != 0) continue;
            JsonObject item;
            item["name"] = name;
            item["pathIndex"] = std::int64_t(index);
            item["size"] = std::int64_t(st.st_size);
            item["modified"] = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
            out.push_back(std::move(item));
        }
    }
    return out;
}

}  // namespace velmora::standin
