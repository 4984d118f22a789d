// The on-disk cache of preprocessed control maps, keyed by the composed
// picture, the preprocessor class and its inputs; the 64 most recently
// written or read entries are kept.
#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::controls {

inline constexpr std::size_t CN_PRE_CACHE_ENTRIES = 64;

// (first 16 hex digits of the picture's SHA-256, 24-hex-digit entry key).
std::pair<std::string, std::string> _cn_pre_cache_key(std::string_view composed_png, std::string_view cls,
                                                      const JsonObject& inp);

// <data_dir>/cn_pre_cache/<key>.png; touches nothing.
std::filesystem::path _cn_pre_cache_path(const std::filesystem::path& data_dir, std::string_view key);

// Removes the temporaries that writes cut short by a crash left in the
// cache; returns how many went. At start-up, blocking.
std::size_t sweep_temporaries(const std::filesystem::path& data_dir);

// Stores the entry atomically, then prunes the folder to the newest entries.
// Blocks; throws std::filesystem::filesystem_error.
void _cn_pre_cache_save(const std::filesystem::path& data_dir, std::string_view key, std::string_view png);

// The entry's bytes with its time refreshed, or none on a miss. Blocks;
// never creates the folder.
std::optional<std::string> _read_cached_preview(const std::filesystem::path& data_dir, std::string_view key);

}  // namespace velmora::controls
