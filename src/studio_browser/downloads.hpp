// Files that the studio pages download, saved into the user's Downloads
// folder, and the folder shown in the file manager.
#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::studio_browser {

// The XDG download folder, else ~/Downloads.
std::filesystem::path _downloads_dir();

// The name a download is saved under: its last path component, each run of
// characters a file name may not hold as one "_", spaces and dots trimmed;
// "download.bin" when nothing is left.
std::string _download_name(std::string_view filename);

// Decodes `data_b64` and saves it in `dir` under its name, or the first free
// "stem (N).suffix" for N up to 999. The ".part" file is created
// exclusively and moved without replacing anything, so overlapping saves
// never share a file or overwrite each other's. {"ok": true, "name",
// "path", "size"}, or {"ok": false, "error"}.
JsonObject _save_download(const std::filesystem::path& dir, std::string_view filename, std::string_view data_b64);

// Opens a folder in the file manager; true once started.
using FolderOpener = std::function<bool(const std::filesystem::path& folder)>;
// Shows a file selected in the file manager; true once asked.
using FileShower = std::function<bool(const std::filesystem::path& file)>;

// Shows a saved download: only paths inside `dir`. A file is shown selected
// (`show`, else its folder is opened); a file that has gone has its folder
// opened; a folder that has gone does nothing. False for a path outside
// `dir` or when nothing could be started.
bool _reveal_download(const std::filesystem::path& dir, const std::string& filepath, const FileShower& show,
                      const FolderOpener& open);

// The desktop's file manager over D-Bus (org.freedesktop.FileManager1), and
// xdg-open of a folder.
bool show_in_file_manager(const std::filesystem::path& file);
bool open_folder(const std::filesystem::path& folder);

}  // namespace velmora::studio_browser
