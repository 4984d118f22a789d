// The /api/shared/ routes: documents, tiles and the tiles pack, backups and
// the shared settings record.
#pragma once

#include "net/broadcast.hpp"
#include "net/router.hpp"
#include "shared/shared.hpp"

#include <cstddef>

namespace velmora::shared {

// Largest tile upload, in bytes.
inline constexpr std::size_t TILE_MAX = 2 * 1024 * 1024;
// Keys read from one missing-tiles request and from one pack request.
inline constexpr std::size_t MISSING_KEYS_MAX = 20000;
inline constexpr std::size_t PACK_KEYS_MAX = 512;

struct SharedRoutesDeps {
    Shared& shared;
    // Sends an event to every connected tab. Called on the event loop, in
    // the order of the revisions the events announce; it must queue the
    // event and return without waiting for any client.
    net::BroadcastFn broadcast;
};

// Registers, in this order: GET and PUT /api/shared/doc/{mode}, POST
// /api/shared/missing, PUT /api/shared/tile/{key}, POST /api/shared/tiles,
// GET /api/shared/tile/{key}, GET /api/shared/backups/{doc}, POST
// /api/shared/backups/{doc}/now, POST /api/shared/backups/{doc}/{name}/restore,
// GET and PUT /api/shared/state.
void register_shared_routes(net::Router& router, const SharedRoutesDeps& deps);

}  // namespace velmora::shared
