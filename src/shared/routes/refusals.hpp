// The refusals of the shared document routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::shared {

inline constexpr net::Refusal BAD_MODE{400, "Bad mode"};
inline constexpr net::Refusal NO_SHARED_DOCUMENT{404, "No shared document"};
inline constexpr net::Refusal META_REQUIRED{400, "meta is required"};
inline constexpr net::Refusal INVALID_BASE_REV{400, "Invalid base_rev"};
inline constexpr net::Refusal BAD_DOCUMENT{400, "Bad document"};
inline constexpr net::Refusal NOTHING_SAVED{404, "Nothing saved yet"};
inline constexpr net::Refusal NO_SUCH_BACKUP{404, "No such backup"};
inline constexpr net::Refusal STATE_REQUIRED{400, "state is required"};
inline constexpr net::Refusal BAD_TILE{400, "Bad tile"};
inline constexpr net::Refusal BAD_TILE_KEY{400, "Bad tile key"};
inline constexpr net::Refusal NO_SUCH_TILE{404, "No such tile"};

}  // namespace velmora::shared
