// A whole file read into memory through its descriptor, in as few reads as
// its size allows.
#pragma once

#include <filesystem>
#include <string>

namespace velmora {

// The file's bytes. Throws std::filesystem::filesystem_error.
std::string read_file(const std::filesystem::path& path);

}  // namespace velmora
