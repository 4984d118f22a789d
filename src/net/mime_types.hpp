// Media types by file extension, for file answers and the static folder.
#pragma once

#include <filesystem>
#include <string>

namespace velmora::net {

// The Content-Type for a file name: the type its extension gives (compared in
// lower case), "text/plain" when the extension is unknown; text types carry
// "; charset=utf-8".
std::string content_type_for(const std::filesystem::path& file);

}  // namespace velmora::net
