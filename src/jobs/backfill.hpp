// The background pass of each server start that marks older generations as
// masked or not, reading their masks back from the engine's input pictures.
#pragma once

#include "core/json.hpp"
#include "net/timing.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>

namespace velmora::comfy {
class ComfyClient;
}
namespace velmora::library {
class Library;
}

namespace velmora::jobs {

struct BackfillDeps {
    comfy::ComfyClient& comfy;
    library::Library& library;
    std::function<void(Json)> broadcast;
    // The engine is awaited at most this many times, this far apart.
    int engine_checks = 120;
    net::Duration check_interval = std::chrono::seconds(2);
};

asio::awaitable<void> _backfill_masks(BackfillDeps deps);

}  // namespace velmora::jobs
