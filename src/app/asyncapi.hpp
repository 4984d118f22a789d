// The event channel's own description (AsyncAPI 3.0), served at
// /asyncapi.json: the WebSocket /api/ws, who may connect, every event the
// server sends on it with its payload, and the one message a page sends.
// OpenAPI cannot describe a socket's messages, so /openapi.json leaves the
// route out and this document takes it.
#pragma once

#include "app/openapi.hpp"
#include "core/json.hpp"
#include "net/event_doc.hpp"

#include <span>

namespace velmora::app {

// The declarations the description is built from: every event the server
// sends, in the order it lists them, and the messages a page sends. Each sits
// beside the feature that sends it (<feature>/events.hpp); records that HTTP
// routes answer as well (the status, a job, an item, the update status, the
// download lists) are the schemas those routes declare.
std::span<const net::EventDoc* const> sent_events();
std::span<const net::EventDoc* const> received_messages();

// The description of /api/ws.
JsonObject asyncapi_document(const ApiInfo& info);

}  // namespace velmora::app
