/*
 * Derives a file name from a control picture and the settings applied to it, and uses that name to
 * store and find a finished PNG under the data directory. The key is computed first and passed to
 * both the save and the read, so equal inputs reach the same file. The file's modification time is
 * the sole record of use: a save sets it, a read renews it, and the pruning after a save drops the
 * oldest. No state is held in memory.
 */
#include "controls/cache.hpp"

#include "core/atomic_write.hpp"
#include "core/file_digest.hpp"
#include "core/read_file.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <vector>

namespace velmora::controls {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view CACHE_FOLDER = "cn_pre_cache";
}  // namespace

// Sorted keys make the dumped inputs independent of member order, so {a, b} and {b, a} give one
// entry. The class is part of the hashed text because two preprocessors with equal inputs yield
// different maps.
std::pair<std::string, std::string> _cn_pre_cache_key(std::string_view composed_png, std::string_view cls,
                                                      const JsonObject& inp) {
    std::string img = sha256_hex(composed_png).substr(0, 16);
    DumpOptions sorted;
    sorted.sort_keys = true;
    std::string hashed = img + "|" + std::string(cls) + "|" + dumps(inp, sorted);
    return {std::move(img), sha256_hex(hashed).substr(0, 24)};
}

fs::path _cn_pre_cache_path(const fs::path& data_dir, std::string_view key) {
    return data_dir / CACHE_FOLDER / (std::string(key) + ".png");
}

std::size_t sweep_temporaries(const fs::path& data_dir) {
    return remove_stale_temporaries(data_dir / CACHE_FOLDER);
}

void _cn_pre_cache_save(const fs::path& data_dir, std::string_view key, std::string_view png) {
    const fs::path folder = data_dir / CACHE_FOLDER;
    fs::create_directories(folder);
    // Writing before the listing lets the new entry count toward the limit. Names without the .png
    // ending are neither counted nor removed by the loop below.
    atomic_write_bytes(_cn_pre_cache_path(data_dir, key), png);
    std::vector<std::pair<fs::file_time_type, fs::path>> entries;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        if (!ends_with(e.path().filename().string(), ".png")) continue;
        std::error_code ec;
        if (!e.is_regular_file(ec)) continue;
        const auto t = fs::last_write_time(e.path(), ec);
        if (!ec) entries.emplace_back(t, e.path());  // a file gone meanwhile is left out
    }
    // Newest first, so the entries to drop are those from index CN_PRE_CACHE_ENTRIES on: with 66
    // files, indices 64 and 65 go.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = CN_PRE_CACHE_ENTRIES; i < entries.size(); ++i) {
        std::error_code ec;
        fs::remove(entries[i].second, ec);
        // An entry that is already gone is no failure; any other error stops the pruning, though
        // the new picture has been stored by then.
        if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("cannot prune", entries[i].second, ec);
    }
}

std::optional<std::string> _read_cached_preview(const fs::path& data_dir, std::string_view key) {
    const fs::path path = _cn_pre_cache_path(data_dir, key);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    // Renewing the time is what keeps a often-read entry from being pruned as old. If the time
    // can't be set, the call counts as a miss and the caller gets no bytes.
    fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
    if (ec) return std::nullopt;  // vanished since the test
    return read_regular_file(path);
}

}  // namespace velmora::controls
