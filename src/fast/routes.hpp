// The fast-mode routes: status, settings, model installation, warm-up,
// freeing engine memory, ideas and the live brush.
#pragma once

#include "core/json.hpp"
#include "net/router.hpp"

#include <cstddef>
#include <functional>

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

// The services, reached when a request comes (start-up creates them after
// the route table).
struct FastRoutesDeps {
    std::function<FastAI&()> fast;
    std::function<comfy::ComfyClient&()> comfy;
    std::function<jobs::JobManager&()> jobs;
    std::function<library::Library&()> library;
    // Queues an event for every connected browser tab; never waits.
    std::function<void(Json)> broadcast;
};

// Adds, in the route table's order: GET /api/fast, PUT /api/fast/settings,
// POST /api/fast/install, /warmup, /free, /idea, GET /api/fast/idea/{idea_id},
// POST /api/fast/idea/{idea_id}/keep and POST /api/fast/live.
void register_fast_routes(net::Router& router, FastRoutesDeps deps);

}  // namespace velmora::fast
