// The file-system readings the store needs beyond std::filesystem: the exact
// modification time in nanoseconds, JSON files read as "absent" when they
// cannot be parsed, and setting a file's time. Whole files are read with the
// kernel's read_file.
#pragma once

#include "core/json.hpp"
#include "core/read_file.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::shared {

namespace fs = std::filesystem;

struct FileStatus {
    bool regular = false;  // a regular file (symbolic links followed)
    bool directory = false;
    std::int64_t mtime_ns = 0;  // nanoseconds since the epoch
    std::int64_t size = 0;

    double mtime() const { return static_cast<double>(mtime_ns) / 1e9; }
};

// The status of `path`, symbolic links followed; nullopt when it does not
// exist. Other failures throw std::filesystem::filesystem_error.
std::optional<FileStatus> file_status(const fs::path& path);

// The status, or nullopt for any failure (absent, no access, ...).
std::optional<FileStatus> try_file_status(const char* path);
inline std::optional<FileStatus> try_file_status(const fs::path& path) {
    return try_file_status(path.c_str());
}

// True when `path` itself is a symbolic link.
bool is_symlink(const char* path);

// The file parsed as JSON (UTF-8), or nullopt when it is not a regular file,
// or its bytes are not valid UTF-8 JSON. Failures of reading an existing
// file (no access) throw std::filesystem::filesystem_error.
std::optional<Json> read_json_file(const fs::path& path);

// Sets the modification (and access) time; false when that fails.
bool set_mtime(const fs::path& path, double seconds_since_epoch);

}  // namespace velmora::shared
