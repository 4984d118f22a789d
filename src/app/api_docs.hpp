// The API description and its documentation pages, served by the server
// itself: GET /openapi.json, Swagger UI at /docs (with its OAuth2 companion
// page /docs/oauth2-redirect) and ReDoc at /redoc; the event channel's
// description GET /asyncapi.json (asyncapi.hpp) with its page /asyncapi.
// The pages link to one another and load their scripts and styles from the
// server (docs_assets.hpp): nothing comes from the internet.
#pragma once

#include "app/openapi.hpp"
#include "net/router.hpp"

namespace velmora::app {

// Registers the two descriptions, the four pages and their assets, all left
// out of the API description. `r` must outlive its requests; each
// description is made from its table as it stands at its first request.
void register_api_docs(net::Router& r, ApiInfo info);

}  // namespace velmora::app
