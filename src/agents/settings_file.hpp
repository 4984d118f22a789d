// Reading and rewriting an agent tool's settings file. Such files often hold
// other servers' API keys, so a rewrite keeps the file's mode (a new file is
// 0600), the backup beside it ("<file>.velmora-backup", the file as it was
// before the latest rewrite) keeps the mode and time stamps too, and the new
// text replaces the file in one rename after it is on disk.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::agents::detail {

namespace fs = std::filesystem;

inline constexpr std::string_view BACKUP_SUFFIX = ".velmora-backup";

// Held around every read-modify-write of one settings file, so that two
// requests changing the same file do not lose each other's change.
std::unique_lock<std::mutex> lock_settings_file(const fs::path& p);

// The file's bytes; nullopt when `p` is not an existing regular file. A file
// that cannot be read throws fs::filesystem_error.
std::optional<std::string> read_settings_file(const fs::path& p);

// Writes `text` as the file's new content. `old` is what the file held (as
// read under the lock), nullopt when it did not exist. When the text is the
// same nothing is written, so the backup keeps the state before the last
// real change. Otherwise an existing file is first copied to its backup.
void replace_settings_file(const fs::path& p, const std::optional<std::string>& old, std::string_view text);

// `text` is well-formed UTF-8; otherwise fails naming the file.
void require_utf8(const fs::path& p, std::string_view text);

}  // namespace velmora::agents::detail
