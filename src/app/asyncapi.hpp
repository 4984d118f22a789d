// The event channel's own description (AsyncAPI 3.0), served at
// /asyncapi.json: the WebSocket /api/ws, who may connect, every event the
// server sends on it with its payload, and the one message a page sends.
// OpenAPI cannot describe a socket's messages, so /openapi.json leaves the
// route out and this document takes it.
#pragma once

#include "app/openapi.hpp"
#include "core/json.hpp"
#include "net/router.hpp"

namespace velmora::app {

// The description of /api/ws for the table in `r`. Records that HTTP routes
// answer as well (the status, a job, the update status, fast mode's
// downloads) are those routes' own declared answers, so the two documents
// cannot disagree; a route that is missing from `r` is a bug
// (std::logic_error).
JsonObject asyncapi_document(const net::Router& r, const ApiInfo& info);

}  // namespace velmora::app
