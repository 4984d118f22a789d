// The machine-readable API description and its documentation pages, made
// from the route table itself. The pages are plain HTML with a short inline
// script that lists the operations of /openapi.json: nothing is loaded from
// the internet.
#pragma once

#include "core/json.hpp"
#include "net/router.hpp"

#include <string>

namespace velmora::app {

struct ApiInfo {
    std::string title;
    std::string version;
};

// OpenAPI 3.1 for every HTTP route of `r` that is in the API description
// (mounts and WebSocket routes never are), in table order.
JsonObject openapi_schema(const net::Router& r, const ApiInfo& info);

// Registers GET /openapi.json, /docs, /docs/oauth2-redirect and /redoc, all
// left out of the description. `r` must outlive its requests; the
// description is made from its table as it stands at each request.
void register_api_docs(net::Router& r, ApiInfo info);

}  // namespace velmora::app
