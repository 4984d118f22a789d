// A whole file read into memory through its descriptor, in as few reads as
// its size allows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

// The file's bytes. Throws std::filesystem::filesystem_error.
std::string read_file(const std::filesystem::path& path);

// The bytes of `path` when it is a regular file (links followed) that can be
// read; nullopt otherwise.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace velmora
