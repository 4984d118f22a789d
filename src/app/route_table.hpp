// The server's one route table: every route group in its fixed order, the
// engine-error handler and the request guard in their places. Registration
// order decides which route serves a request (see net::Router).
#pragma once

#include "app/state.hpp"
#include "net/router.hpp"

namespace velmora::app {

// Registers groups 1 to 22 (the web UI closes the table; see build_app).
// Handlers reach the services through `s` when they run, so the table can be
// built before start-up has filled it.
void build_route_table(net::Router& r, State& s);

}  // namespace velmora::app
