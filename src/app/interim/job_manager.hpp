// INTERIM job manager, replaced by the generation-jobs subsystem: there is no
// generation route yet, so it keeps no jobs and listens to no engine event.
#pragma once

#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace velmora::comfy {
class ComfyClient;
}
namespace velmora::app {
class EventHub;
struct State;
}  // namespace velmora::app
namespace velmora::library {
class Library;
}
namespace velmora::launcher {
class TelemetryHub;
}

namespace velmora::jobs {

class JobManager {
public:
    JobManager(comfy::ComfyClient&, app::EventHub&, library::Library&) {}

    // The activity feed every published job is reported to; none until set.
    std::shared_ptr<launcher::TelemetryHub> telemetry;

    // The public records of the kept jobs, newest first.
    JsonArray list() const { return {}; }
};

// The mask backfill of older inpainting results. Reading a mask back needs
// the job subsystem's reading of a stored prompt, so for now it ends at once.
inline boost::asio::awaitable<void> _backfill_masks(app::State&) {
    co_return;
}

}  // namespace velmora::jobs
