// The tiles pack: many tiles in one binary answer. Entries follow the order
// of the requested keys, one per tile found:
//   u16 key length K (little-endian) | K bytes of key | u32 data length D | D bytes
// with no header, count or trailer. Keys that are not tile keys, tiles not
// stored, and tiles that vanish before they are read are left out, so the
// pack stays well formed whatever happens meanwhile.
#pragma once

#include "shared/shared.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shared {

// Appends one entry.
void append_pack_entry(std::string& out, std::string_view key, std::string_view data);

// Builds a pack piece by piece, so a large one is sent while it is read
// instead of being held whole. Blocking: call next() on a worker thread.
class PackBuilder {
public:
    PackBuilder(const Shared& shared, std::vector<std::string> keys)
        : shared_(shared), keys_(std::move(keys)) {}

    // The next entries, until they reach `min_bytes` or the keys run out.
    std::string next(std::size_t min_bytes);
    bool done() const { return index_ == keys_.size(); }

private:
    const Shared& shared_;
    std::vector<std::string> keys_;
    std::size_t index_ = 0;
};

}  // namespace velmora::shared
