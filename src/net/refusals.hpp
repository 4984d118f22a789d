// Refusals that routes of several features answer in the same words.
#pragma once

#include "net/refusal.hpp"

namespace velmora::net {

// An item, file or record the path names is not there (the gallery, fast
// mode's ideas, projects and body models).
VELMORA_REFUSAL(NOT_FOUND, 404, "Not found");
// A request without the key of the model file it is about (the catalog's
// downloads and the model manager).
VELMORA_REFUSAL(KEY_REQUIRED, 400, "key is required");
// A request whose Origin names another host (the request guard and the MCP
// endpoint).
VELMORA_REFUSAL(FORBIDDEN_ORIGIN, 403, "Forbidden origin");

}  // namespace velmora::net
