// Runs an agent tool's command-line program and waits for it, with a time
// limit after which the program and everything it started are ended.
#include "agents/connectors.hpp"

#include "core/text.hpp"
#include "net/url_codec.hpp"
#include "platform/run_capture.hpp"

#include <atomic>

namespace velmora::agents {
namespace {

std::atomic<long long> timeout_override_ms{0};

std::chrono::milliseconds run_timeout() {
    const long long ms = timeout_override_ms.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(RUN_TIMEOUT);
}

std::string message_of(const std::string& err, const std::string& out) {
    std::string text = py_strip(net::utf8_replace_invalid(err));
    if (text.empty()) text = py_strip(net::utf8_replace_invalid(out));
    if (text.empty()) text = "ошибка";
    return cp_prefix(text, RUN_MESSAGE_LIMIT);
}

}  // namespace

void _run(const std::vector<std::string>& cmd) {
    if (cmd.empty()) throw std::invalid_argument("empty command");
    const platform::RunResult run = platform::run_to_end(cmd, run_timeout());
    if (!run.exit_code) {
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(run_timeout()).count();
        throw CommandTimeout(fs::path(cmd[0]).filename().string() + " не ответил за " +
                             std::to_string(seconds) + " с");
    }
    if (*run.exit_code != 0) throw CommandFailed(message_of(run.errors, run.output));
}

namespace detail {
void set_run_timeout_for_test(std::chrono::milliseconds limit) {
    timeout_override_ms.store(limit.count());
}
}  // namespace detail

}  // namespace velmora::agents
