// The event channel's own messages: the greeting every client gets first,
// the tablet-sync state, and the one message a page sends.
#pragma once

#include "core/json.hpp"
#include "net/event_doc.hpp"

namespace velmora::app {

class EventHub;

extern const net::EventDoc HELLO_EVENT;
extern const net::EventDoc IPAD_SYNC_EVENT;
// Sent by a page, read by the channel's route.
extern const net::EventDoc CLIENT_PROJECT_MESSAGE;

// {"type": "hello", "status", "jobs", "ipadSync"}.
Json hello_event(Json status, Json jobs, Json ipad_sync);
// {"type": "ipad-sync", "online", "projects"}.
Json ipad_sync_event(const EventHub& hub);

}  // namespace velmora::app
