// Waiting for a child and reading its pipes on the event loop.
#pragma once

#include "platform/process_spawn.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>

namespace velmora::platform {

// Completes with the exit code (a signal's negative number) once the child
// has ended, and reaps it. Cancellable: a cancelled wait throws
// operation_aborted and leaves the child as it was.
boost::asio::awaitable<int> async_wait_exit(ChildProcess& child);

// Reads `fd` (taken over and closed at the end) until end of file, keeping
// the last `keep` bytes in `out`. Cancellable like any read.
boost::asio::awaitable<void> async_read_tail(UniqueFd fd, std::string& out, std::size_t keep);

}  // namespace velmora::platform
