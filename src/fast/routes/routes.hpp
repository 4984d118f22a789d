// The fast-mode routes: status, settings, model installation, warm-up,
// freeing engine memory, ideas and the live brush.
#pragma once

#include "net/broadcast.hpp"
#include "net/router.hpp"

#include <cstddef>

namespace velmora::comfy {
class ComfyClient;
}
namespace velmora::jobs {
class JobManager;
}
namespace velmora::library {
class Library;
}

namespace velmora::fast {

class FastAI;

// Largest body of the idea and live-brush routes (pictures and masks, raw or
// encoded, with their form); larger bodies are refused with 413.
inline constexpr std::size_t MAX_PICTURE_BODY = 128u << 20;

struct FastRoutesDeps {
    FastAI& fast;
    comfy::ComfyClient& comfy;
    jobs::JobManager& jobs;
    library::Library& library;
    // Queues an event for every connected browser tab; never waits.
    net::BroadcastFn broadcast;
};

// Adds, in the route table's order: GET /api/fast, PUT /api/fast/settings,
// POST /api/fast/install, /warmup, /free, /idea, GET /api/fast/idea/{idea_id},
// POST /api/fast/idea/{idea_id}/keep and POST /api/fast/live. The router
// holds `deps`; what it refers to must outlive the router.
void register_fast_routes(net::Router& router, const FastRoutesDeps& deps);

}  // namespace velmora::fast
