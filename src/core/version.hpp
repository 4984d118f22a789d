#pragma once
#include <string_view>
namespace velmora {
// The program's version, shown in the launcher and the status and compared
// with update manifests.
inline constexpr std::string_view __version__ = "0.1.0-beta";
}  // namespace velmora
