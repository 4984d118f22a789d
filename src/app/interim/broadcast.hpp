// INTERIM: the publishing callback the start-up hands to the services that
// are not built yet (the event channel's broadcast: it queues the event for
// every connected tab and returns without waiting for any of them).
#pragma once

#include "core/json.hpp"

#include <functional>

namespace velmora::app {

using BroadcastFn = std::function<void(Json)>;

}  // namespace velmora::app
