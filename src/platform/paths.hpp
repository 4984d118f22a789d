// Where the program and the user's data live on this operating system.
#pragma once

#include <filesystem>

namespace velmora::platform {

// The folder of the running executable, absolute, symbolic links resolved.
std::filesystem::path executable_dir();
// The user's home folder ($HOME, else the password database).
std::filesystem::path home_dir();
// The per-user local application-data root: $LOCALAPPDATA if set, else
// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path local_appdata_root();

}  // namespace velmora::platform
