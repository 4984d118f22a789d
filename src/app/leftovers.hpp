// What writes and uploads cut short by a crash or a kill left behind: the
// temporaries of atomic writes beside the stores' files, and the spooled
// bodies of uploads in the temporary folder. Each start removes them before
// anything of its own writes there; the names tell which belong to a process
// that still runs (another server, the launcher), and those stay.
#pragma once

#include "config/settings.hpp"
#include "net/server.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>

namespace velmora::app {

// The temporaries of every store under the data folder, store by store, and
// of the engine folder, on the worker pool; one log line with their count
// when there were any.
boost::asio::awaitable<void> remove_store_leftovers(const config::Settings& settings);

// The upload bodies and form parts of ended servers in `server`'s temporary
// folder, on the worker pool; one log line when there were any.
boost::asio::awaitable<void> remove_upload_leftovers(const net::Server& server);

}  // namespace velmora::app
