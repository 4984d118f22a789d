#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// SHA-256 of the file as 64 lower-case hex digits, read in 1 MiB chunks.
// Throws std::filesystem::filesystem_error when the file cannot be opened or read.
std::string sha256_file(const std::filesystem::path& path);

// SHA-256 of `data` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);

}  // namespace velmora
