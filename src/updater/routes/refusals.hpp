// The update routes' own refusals; those of the update manager are in
// updater/refusals.hpp.
#pragma once

#include "net/refusal.hpp"

namespace velmora::updater {

VELMORA_REFUSAL(INVALID_CHANNEL, 400, "Invalid update channel");

}  // namespace velmora::updater
