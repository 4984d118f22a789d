// Serving files of a folder safely: nothing outside the folder is ever
// reached, whether through "." and ".." segments (percent-encoded ones arrive
// decoded), links that point elsewhere, or names that look absolute.
#pragma once

#include "net/router.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::net {

// The regular file that `relative` (a "/"-separated path, already decoded)
// names below `folder`, with every "." and ".." segment and every link
// resolved, when it lies inside `folder` (itself resolved); nullopt
// otherwise. Blocking (file-system calls).
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& folder,
                                                    std::string_view relative);

// The handler of a static mount: GET and HEAD of the files in `folder` (the
// media type by extension, ETag and Last-Modified, 304 for conditional
// requests); 404 {"detail": "Not Found"} for a name that is no file there,
// never a folder listing; 405 for other methods. Throws
// std::invalid_argument when `folder` is not an existing folder.
Handler static_files(std::filesystem::path folder);

}  // namespace velmora::net
