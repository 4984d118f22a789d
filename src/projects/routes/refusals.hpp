// The refusals of the project routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::projects {

inline constexpr net::Refusal NO_PROJECT{404, "No such project"};
inline constexpr net::Refusal NO_PICTURE{404, "No picture"};
inline constexpr net::Refusal NO_THUMBNAIL{404, "No thumbnail"};

}  // namespace velmora::projects
