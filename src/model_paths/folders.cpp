/*
 * Reads the engine's folder map by working on its texts alone. One function flattens an entry to a
 * list of directories, and the other goes through the checkpoints list to find the installation
 * folder.
 */
#include "model_paths/folders.hpp"

namespace velmora::model_paths {

std::vector<std::string> folder_dirs(const JsonObject* folders, std::string_view folder) {
    std::vector<std::string> dirs;
    if (!folders) return dirs;
    const auto* entry = folders->if_contains(folder);
    if (!entry || !entry->is_array()) return dirs;
    const JsonArray* list = &entry->get_array();
    // The first element decides the form: [["/a", "/b"], [".ckpt"]] moves the list to ["/a",
    // "/b"], so file endings are not taken for directories.
    if (!list->empty() && (*list)[0].is_array()) list = &(*list)[0].get_array();
    for (const auto& d : *list)
        if (d.is_string()) dirs.emplace_back(d.get_string());
    return dirs;
}

namespace {

// The last component of a directory text, trailing "/" ignored.
std::filesystem::path trimmed(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return std::filesystem::path(text);
}

}  // namespace

std::optional<std::filesystem::path> engine_root(const JsonObject* folders) {
    for (const auto& dir : folder_dirs(folders, "checkpoints")) {
        // Untrimmed, "/e/models/checkpoints/" would have an empty filename and match nothing.
        const auto p = trimmed(dir);
        const auto parent = p.parent_path();
        if (p.filename() == "checkpoints" && parent.filename() == "models")
            return parent.parent_path();
    }
    return std::nullopt;
}

}  // namespace velmora::model_paths
