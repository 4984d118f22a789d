// The HTTP application of the server process: the API description first,
// then the route table, the studio token, and the web UI closing the table.
#pragma once

#include "app/state.hpp"
#include "net/router.hpp"

#include <string_view>

namespace velmora::app {

inline constexpr std::string_view APP_TITLE = "Velmora Studio";

// Builds everything the server runs into `r`, on references to the services
// start-up has made in `s`. Called once per process, after start-up; `s` and
// `r` must outlive the requests.
void build_app(net::Router& r, State& s);

}  // namespace velmora::app
