// INTERIM part of the model catalog (replaced by the embedding routes): the
// engine's installed embeddings. Queuing the default embeddings waits for
// those routes.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace velmora::app {
struct State;
}

namespace velmora::catalog {

// Reads the engine's embedding list and replaces s.embeddings with a new list
// (the old one is never changed in place); any failure of the read leaves
// everything as it was.
boost::asio::awaitable<void> _refresh_embeddings(app::State& s, bool install_defaults = false);

}  // namespace velmora::catalog
