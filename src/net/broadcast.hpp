// The publishing callback start-up hands to the services: the event hub's
// broadcast, which queues the event for every connected tab and returns
// without waiting for any of them.
#pragma once

#include "core/json.hpp"

#include <functional>

namespace velmora::net {

using BroadcastFn = std::function<void(Json)>;

}  // namespace velmora::net
