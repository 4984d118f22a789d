// The server's one route table: every route group in its fixed order, the
// engine-error handler and the request guard in their places. Registration
// order decides which route serves a request (see net::Router).
#pragma once

#include "app/state.hpp"
#include "net/router.hpp"

namespace velmora::app {

// Registers groups 1 to 22 (the web UI closes the table; see build_app).
// Route groups hold references to the services of `s`, so the table is
// built once start-up has made them.
void build_route_table(net::Router& r, State& s);

}  // namespace velmora::app
