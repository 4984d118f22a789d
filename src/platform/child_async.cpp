/*
 * Two coroutines that give a descriptor to Asio and suspend until it is ready, so waiting for a
 * child's exit or output does not block the event loop's thread.
 */
#include "platform/child_async.hpp"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <system_error>

namespace velmora::platform {

namespace asio = boost::asio;

asio::awaitable<int> async_wait_exit(ChildProcess& child) {
    if (auto code = child.poll()) co_return *code;
    // A duplicate, so the descriptor object may close what it owns.
    const int fd = ::dup(child.pidfd());
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "dup pidfd");
    asio::posix::stream_descriptor watch(co_await asio::this_coro::executor, fd);
    // Readability only wakes the coroutine; poll() does the reaping, and if it still gives none
    // the wait starts again.
    for (;;) {
        co_await watch.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
        if (auto code = child.poll()) co_return *code;
    }
}

asio::awaitable<void> async_read_tail(UniqueFd fd, std::string& out, std::size_t keep) {
    asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd.release());
    std::array<char, 65536> buf;
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::eof) co_return;
        if (ec) throw boost::system::system_error(ec);
        out.append(buf.data(), n);
        // With keep 100 and out already at 100 bytes, a read of 30 makes 130 and the oldest 30 go.
        // Text the caller left in out counts too.
        if (out.size() > keep) out.erase(0, out.size() - keep);
    }
}

}  // namespace velmora::platform
