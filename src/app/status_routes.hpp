// The status record and the routes around it: GET /api/comfy/managed,
// GET /api/status and PUT /api/settings (this PC only), which writes the
// settings and makes the engine client, the engine manager, the update check
// and the workflow registry follow the change.
#pragma once

#include "core/json.hpp"
#include "net/router.hpp"

#include <memory>

namespace velmora::comfy {
class ComfyClient;
}
namespace velmora::comfy_manager {
class ComfyManager;
}
namespace velmora::config {
struct Settings;
}
namespace velmora::net {
class AsyncEvent;
}
namespace velmora::updater {
class UpdaterSlot;
}
namespace velmora::workflows {
class WorkflowRegistry;
}

namespace velmora::app {

struct StatusRoutesDeps {
    config::Settings& settings;
    comfy::ComfyClient& comfy;
    comfy_manager::ComfyManager& comfy_mgr;
    workflows::WorkflowRegistry& workflows;
    // The server's update manager, which a settings change only tells when
    // it exists, and the periodic check's wake event (none after shutdown).
    const updater::UpdaterSlot& updater;
    const std::shared_ptr<net::AsyncEvent>& update_wake;
};

// {"version", "comfy": {"online", "url", "queue", "version", "devices",
// "managed"}, "settings": Settings.public_(), "dev": false}, built anew from
// the engine client, the engine manager and the settings; awaits nothing.
JsonObject _status(const StatusRoutesDeps& d);
// Its schema, which the greeting on the event channel carries too.
Json status_schema();

// GET /api/comfy/managed: the engine manager's state record.
void register_comfy_managed_route(net::Router& r, const StatusRoutesDeps& deps);
// GET /api/status, then PUT /api/settings.
void register_status_settings_routes(net::Router& r, const StatusRoutesDeps& deps);

}  // namespace velmora::app
