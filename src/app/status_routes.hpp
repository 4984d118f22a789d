// The status record and the routes around it: GET /api/comfy/managed,
// GET /api/status and PUT /api/settings (this PC only), which writes the
// settings and makes the engine client, the engine manager, the update check
// and the workflow registry follow the change.
#pragma once

#include "app/state.hpp"
#include "core/json.hpp"
#include "net/router.hpp"

namespace velmora::app {

// {"version", "comfy": {"online", "url", "queue", "version", "devices",
// "managed"}, "settings": Settings.public_(), "dev": false}, built anew from
// the engine client, the engine manager and the settings; awaits nothing.
JsonObject _status(const State& s);

// GET /api/comfy/managed: the engine manager's state record.
void register_comfy_managed_route(net::Router& r, State& s);
// GET /api/status, then PUT /api/settings.
void register_status_settings_routes(net::Router& r, State& s);

}  // namespace velmora::app
