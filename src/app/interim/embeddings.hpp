// INTERIM part of the model catalog (replaced by the catalog subsystem): the
// engine's installed embeddings and the prompt text built from the chosen
// ones. Queuing the default embeddings needs the catalog's file list, so
// that part waits for the catalog.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace velmora::app {
struct State;
}

namespace velmora::catalog {

// "embedding:<installed name>" for every name of `selected` whose lower-case
// form equals the lower-cased last path part of an installed name
// (backslashes read as slashes), in the order of `selected`, joined with
// ", "; the empty text when none matches.
std::string embedding_negative(const std::vector<std::string>& selected,
                               const std::vector<std::string>& installed);

// Reads the engine's embedding list and replaces s.embeddings with a new list
// (the old one is never changed in place); any failure of the read leaves
// everything as it was.
boost::asio::awaitable<void> _refresh_embeddings(app::State& s, bool install_defaults = false);

}  // namespace velmora::catalog
