// Small readings of stored records that several operations share.
#pragma once

#include "core/json.hpp"

#include <cstdint>

namespace velmora::shared {

// The revision of a stored record: its integer `rev`, 0 when it has none (or
// when the file, written by something else, holds no integer there).
std::int64_t stored_rev(const Json& record);

// rev + 1; a ShapeError for a revision that cannot grow any more.
std::int64_t next_rev(std::int64_t rev);

// The member `key` of `v` when `v` is an object holding it, else null.
const Json& member(const Json& v, std::string_view key);
const Json& member(const JsonObject& obj, std::string_view key);

}  // namespace velmora::shared
