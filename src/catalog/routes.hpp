// The catalog's HTTP routes: the catalog listing, installs from it, download
// control and leftovers, and the SD 1.5 embedding choice, plus the refresh of
// the engine's installed embeddings that start-up and the download queue use.
// Every handler reaches the services through the State at each use.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace velmora::app {
struct State;
}
namespace velmora::net {
class Router;
}

namespace velmora::catalog {

// GET /api/catalog, POST /api/catalog/install and /styles, then the four
// /api/downloads/ routes, in table order. The listing's memo belongs to this
// registration.
void register_catalog_routes(net::Router& r, app::State& s);

// GET and PUT /api/embeddings, POST /api/embeddings/install.
void register_embedding_routes(net::Router& r, app::State& s);

// Reads the engine's embedding list into s.embeddings (a whole new list);
// with `install_defaults` queues the chosen catalog embeddings it lacks. Any
// failure of the read, or an answer that is not a list, leaves everything as
// it was.
boost::asio::awaitable<void> _refresh_embeddings(app::State& s, bool install_defaults = false);

}  // namespace velmora::catalog
