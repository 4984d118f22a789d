// Helper commands (git, the engine's package installer), their output's tail
// and the tree kill.
#include "comfy_manager/comfy_manager.hpp"

#include "net/loop.hpp"
#include "net/timing.hpp"
#include "net/url_codec.hpp"
#include "platform/child_async.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace velmora::comfy_manager {

namespace asio = boost::asio;

void kill_process_tree_sync(const platform::ChildProcess* proc) {
    if (proc == nullptr) return;
    platform::kill_process_tree(*proc);
}

// Does nothing when there is no process or it already has an exit code. The kill itself runs
// through run_blocking, so the loop is not held up, and the wait for the exit is capped at five
// seconds.
asio::awaitable<void> kill_process_tree(platform::ChildProcess* proc) {
    if (proc == nullptr || proc->returncode()) co_return;
    co_await net::run_blocking([&proc] { kill_process_tree_sync(proc); });
    try {
        co_await net::with_timeout(platform::async_wait_exit(*proc), std::chrono::seconds(5));
    } catch (const boost::system::system_error& e) {
        // Only a cancellation goes on to the caller; any other failure of the wait is dropped.
        if (e.code() == asio::error::operation_aborted) throw;
    } catch (const std::exception&) {
        // The time-out included: the tree has been sent its signals.
    }
}

asio::awaitable<CommandResult> ComfyManager::_run_cmd(std::vector<std::string> args,
                                                      std::optional<std::filesystem::path> cwd, int timeout) {
    co_return co_await run_command(std::move(args), std::move(cwd), std::chrono::seconds(timeout));
}

asio::awaitable<CommandResult> run_command(std::vector<std::string> args, std::optional<std::filesystem::path> cwd,
                                           std::chrono::milliseconds timeout) {
    // Without this check, front() and begin() + 1 below would be undefined on an empty vector.
    if (args.empty()) throw std::invalid_argument("no command");
    platform::SpawnOptions options;
    options.program = args.front();
    options.args.assign(args.begin() + 1, args.end());
    if (cwd) options.cwd = *cwd;
    options.output = platform::OutputMode::merged_pipe;
    options.new_session = true;
    options.die_with_parent = true;  // started here, on the loop thread
    platform::ChildProcess child = platform::spawn_process(options);

    std::string output;
    const auto run = [](platform::ChildProcess& c, std::string& out) -> asio::awaitable<int> {
        // The pipe is read before the exit is awaited: a child that fills a pipe nobody reads
        // blocks on its write and would never exit.
        co_await platform::async_read_tail(std::move(c.stdout_pipe), out, MAX_COMMAND_OUTPUT);
        co_return co_await platform::async_wait_exit(c);
    };
    // co_await is not allowed inside a catch handler, so the exception is kept here and the
    // cleanup runs after the try block.
    std::exception_ptr interrupted;
    try {
        const int code = co_await net::with_timeout(run(child, output), timeout);
        // Keeping only the tail can cut a UTF-8 character in half, and a command may print other
        // bytes too, so invalid sequences are replaced.
        co_return CommandResult{code, net::utf8_replace_invalid(output)};
    } catch (const net::TimeoutError&) {
        interrupted = std::current_exception();
    } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) throw;
        interrupted = std::current_exception();
    }
    // A cancelled coroutine would fail every further wait at once: the tree
    // kill and its wait for the exit still have to run.
    co_await asio::this_coro::reset_cancellation_state();
    co_await kill_process_tree(&child);
    // The caller gets the original time-out or cancellation, once the kill has been attempted.
    std::rethrow_exception(interrupted);
}

// Counts UTF-8 characters, not bytes. For the three bytes 61 D0 B1 and n = 1, `at` goes from 3 to
// 2, then past the continuation byte B1 to 1, so both bytes of the last character are returned. A
// text shorter than n comes back whole.
std::string tail_chars(const std::string& text, std::size_t n) {
    std::size_t at = text.size();
    for (std::size_t seen = 0; at > 0 && seen < n; ++seen) {
        --at;
        while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    }
    return text.substr(at);
}

}  // namespace velmora::comfy_manager
