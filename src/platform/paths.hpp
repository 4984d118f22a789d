// Where the program and the user's data live on this operating system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::platform {

// The environment variable `name` trimmed of surrounding white space;
// nullopt when it is missing or then empty.
std::optional<std::string> env_value(const char* name);

// The folder of the running executable, absolute, symbolic links resolved.
std::filesystem::path executable_dir();
// The user's home folder ($HOME, else the password database); throws
// std::runtime_error when neither names one.
std::filesystem::path home_dir();
// The per-user local application-data root: $LOCALAPPDATA if set, else
// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path local_appdata_root();
// The per-user configuration root: $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path config_root();

}  // namespace velmora::platform
