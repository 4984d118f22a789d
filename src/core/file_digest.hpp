#pragma once

#include <filesystem>
#include <string>

namespace velmora {

// SHA-256 of the file as 64 lower-case hex digits, read in 1 MiB chunks.
// Throws std::filesystem::filesystem_error when the file cannot be opened or read.
std::string sha256_file(const std::filesystem::path& path);

}  // namespace velmora
