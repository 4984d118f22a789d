// The refusals of the launcher routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::launcher {

VELMORA_REFUSAL(UNKNOWN_PROFILE, 400, "Unknown GPU profile");

}  // namespace velmora::launcher
