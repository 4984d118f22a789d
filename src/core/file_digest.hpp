#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// SHA-256 of the file as 64 lower-case hex digits, read in 1 MiB chunks.
// Throws std::filesystem::filesystem_error when the file cannot be opened or read.
std::string sha256_file(const std::filesystem::path& path);

// One SHA-256, lower-case hex, over the given (offset, length) slices of the
// file in the order given (slices may overlap). A slice running past the end
// of the file fails like a read error.
std::string sha256_file_slices(const std::filesystem::path& path,
                               const std::vector<std::pair<std::uint64_t, std::uint64_t>>& slices);

// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);
// SHA-256 of `bytes` as its 32 raw bytes.
std::string sha256_digest(std::string_view bytes);

}  // namespace velmora
