// The refusals of the shared document routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::shared {

// The doc routes declare BAD_MODE for a malformed document name, while the backup listing and
// back-up-now routes declare BAD_DOCUMENT.
VELMORA_REFUSAL(BAD_MODE, 400, "Bad mode");
VELMORA_REFUSAL(NO_SHARED_DOCUMENT, 404, "No shared document");
VELMORA_REFUSAL(META_REQUIRED, 400, "meta is required");
VELMORA_REFUSAL(INVALID_BASE_REV, 400, "Invalid base_rev");
VELMORA_REFUSAL(BAD_DOCUMENT, 400, "Bad document");
VELMORA_REFUSAL(NOTHING_SAVED, 404, "Nothing saved yet");
VELMORA_REFUSAL(NO_SUCH_BACKUP, 404, "No such backup");
VELMORA_REFUSAL(STATE_REQUIRED, 400, "state is required");
VELMORA_REFUSAL(BAD_TILE, 400, "Bad tile");
// Refuses a key the store rejects as malformed; a well-formed key without a stored file gives
// NO_SUCH_TILE.
VELMORA_REFUSAL(BAD_TILE_KEY, 400, "Bad tile key");
VELMORA_REFUSAL(NO_SUCH_TILE, 404, "No such tile");

}  // namespace velmora::shared
