// Whether a path names a regular file, for the checks that only look.
#pragma once

#include <filesystem>
#include <system_error>

namespace velmora {

// True for a regular file (links followed); false for anything else, and
// when the path cannot be looked at.
inline bool is_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

}  // namespace velmora
