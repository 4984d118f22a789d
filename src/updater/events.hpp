// The events of updates: the update status changed, and the studio is about
// to stop for an update.
#pragma once

#include "core/json.hpp"
#include "net/event_doc.hpp"

namespace velmora::updater {

extern const net::EventDoc UPDATE_EVENT;
extern const net::EventDoc FREEZE_EVENT;

// {"type": "update", "update"}: `status` is UpdateManager::status().
Json update_event(JsonObject status);
// {"type": "velmora:freeze", "reason": "update"}.
Json freeze_event();

}  // namespace velmora::updater
