// Names that must stay inside the folder they are joined to.
#pragma once

#include <algorithm>
#include <string_view>

namespace velmora::downloads {

// A relative path of plain steps: not empty, no leading "/", and no step
// that is empty, "." or "..".
inline bool plain_relative_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    std::size_t pos = 0;
    while (pos <= name.size()) {
        const auto end = std::min(name.find('/', pos), name.size());
        const std::string_view step = name.substr(pos, end - pos);
        if (step.empty() || step == "." || step == "..") return false;
        pos = end + 1;
    }
    return true;
}

}  // namespace velmora::downloads
