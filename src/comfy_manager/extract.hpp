// Unpacking the portable engine archive (7z) into the engine folder and
// lifting its wrapper folder into place. Blocking: run on a worker thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::comfy_manager {

// `7z`, else `7za`, as found on PATH; none when neither is there.
std::optional<std::filesystem::path> _find_7z();

// Tries, in order, and stops at the first that succeeds: the 7-Zip program;
// `bsdtar` (the tar that reads 7z); the in-process reader (libarchive),
// which refuses any entry whose path or link target would land outside
// `dest`. Then flattens `dest`. A tool that exits non-zero moves on to the
// next way; a tool that cannot be started, the reader's errors and the
// flattening's errors are raised.
void _extract_7z(const std::filesystem::path& archive, const std::filesystem::path& dest);

// Lifts the contents of `comfy_dir`/ComfyUI_windows_portable into
// `comfy_dir` when the wrapper holds ComfyUI/main.py: folders merge (files
// of the archive win, links are copied as links), files replace, and the
// emptied wrapper is removed.
void _flatten_portable_root(const std::filesystem::path& comfy_dir);

// The in-process reader alone; raises ComfyManagerError naming a refused
// entry, or libarchive's message.
void extract_with_libarchive(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace velmora::comfy_manager
