// The launcher's application mutex: a shared lock on a file in the data
// folder, held while a launcher runs. Shared, so a second launcher is
// neither detected nor refused; it only marks that one runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::launcher {

inline constexpr std::string_view APP_MUTEX_NAME = "VelmoraStudioMutex";

// Opens (creating) <data_dir>/<name>.lock and takes a shared lock on it.
// The descriptor, or none when anything fails; never throws.
std::optional<int> _acquire_app_mutex(const std::filesystem::path& data_dir, std::string_view name = APP_MUTEX_NAME);
// Closes the descriptor, which drops the lock; nothing for none or 0.
void _release_app_mutex(std::optional<int> handle);

}  // namespace velmora::launcher
