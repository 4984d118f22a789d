#include "shared/pack.hpp"

#include "shared/files.hpp"

#include <cstdint>
#include <limits>
#include <system_error>

namespace velmora::shared {
namespace {

template <class T>
void put_le(std::string& out, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

void append_pack_entry(std::string& out, std::string_view key, std::string_view data) {
    // A valid key is at most 117 bytes; a stored tile file is bounded by the
    // upload limit, but the flat layout holds files nobody uploaded here.
    if (key.size() > std::numeric_limits<std::uint16_t>::max() ||
        data.size() > std::numeric_limits<std::uint32_t>::max())
        throw ShapeError("a tile is too large for a pack");
    out.reserve(out.size() + 6 + key.size() + data.size());
    put_le(out, static_cast<std::uint16_t>(key.size()));
    out.append(key);
    put_le(out, static_cast<std::uint32_t>(data.size()));
    out.append(data);
}

std::string PackBuilder::next(std::size_t min_bytes) {
    std::string out;
    while (index_ < keys_.size() && out.size() < min_bytes) {
        const std::string& key = keys_[index_++];
        std::optional<fs::path> path;
        try {
            path = shared_.tile(key);
        } catch (const InvalidArgument&) {
            continue;
        }
        if (!path) continue;
        std::string data;
        try {
            data = read_file(*path);
        } catch (const fs::filesystem_error& e) {
            // Collected since the look-up: as if it had never been stored.
            if (e.code() == std::errc::no_such_file_or_directory) continue;
            throw;
        }
        append_pack_entry(out, key, data);
    }
    return out;
}

}  // namespace velmora::shared
