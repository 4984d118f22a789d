/*
 * Runs the detection script as a child process and gathers its records within a time limit. One
 * thread serves all three pipes in a single poll loop: it feeds the JSON list of paths to standard
 * input, passes standard output to a line reader that keeps records for requested paths, and holds
 * only the tail of standard error. When both output pipes have closed, the rest of the same
 * deadline is spent waiting for the exit; a child without an exit code by then is killed and its
 * records are discarded.
 */
#include "model_index/detect_child.hpp"

#include "core/text.hpp"
#include "model_header/utf8_replace.hpp"
#include "platform/process_spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

namespace velmora::model_index {

namespace {

using Clock = std::chrono::steady_clock;

// Without this, a write to a full input pipe could block while the child itself waits for its
// output to be read, and neither would go on.
void set_nonblocking(int fd) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A write to a pipe whose reader is gone fails with EPIPE instead of
// raising SIGPIPE, which would end the server.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t n) {
    // SIGPIPE is blocked for this thread only. One raised by the write stays pending and is taken
    // off with a zero timeout, because restoring the old mask would otherwise deliver it.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    const ssize_t r = ::write(fd, data, n);
    const int e = errno;
    if (r < 0 && e == EPIPE) {
        const timespec zero{};
        ::sigtimedwait(&pipe_set, nullptr, &zero);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The signal calls above may change errno, and the caller tells EAGAIN from a lost reader by
    // it.
    errno = e;
    return r;
}

// Standard output cut into lines as it arrives; a line longer than the
// limit is dropped whole, so a flood without newlines costs bounded memory.
class LineReader {
public:
    // Keeps references to `wanted` and `out`, so both must outlive the reader.
    LineReader(std::size_t max_line, const std::set<std::string>& wanted, std::map<std::string, JsonObject>& out)
        : max_(max_line), wanted_(wanted), out_(out) {}

    // Chunks may end anywhere: "ab\ncd" hands over "ab" and keeps "cd" for the next call. The
    // limit applies to the held text plus the new part, so with a limit of 10, 8 held bytes and 3
    // more drop the line up to its newline.
    void feed(std::string_view data) {
        for (;;) {
            const auto nl = data.find('\n');
            const auto part = data.substr(0, nl);
            if (!dropping_) {
                if (line_.size() + part.size() > max_) {
                    dropping_ = true;
                    line_.clear();
                } else {
                    line_.append(part);
                }
            }
            if (nl == std::string_view::npos) return;
            if (!dropping_) take(line_);
            line_.clear();
            dropping_ = false;
            data.remove_prefix(nl + 1);
        }
    }
    // Hands over a last line that had no newline; call it once, after the output has ended.
    void finish() {
        if (!dropping_) take(line_);
        line_.clear();
    }

private:
    void take(const std::string& raw) {
        // Decoded only when the line is whole, so a character split between two reads is not
        // damaged.
        const auto line = py_strip(model_header::detail::decode_utf8_replace(raw));
        if (line.empty() || line.front() != '{') return;
        try {
            auto value = parse(line);
            if (!value.is_object()) return;
            const auto* path = value.get_object().if_contains("path");
            if (!path || !path->is_string()) return;
            std::string key(path->get_string());
            // A path reported twice keeps its later record, and one that was not asked for is
            // ignored.
            if (wanted_.count(key)) out_[key] = std::move(value.get_object());
        } catch (const JsonError&) {
        }
    }

    std::size_t max_;
    const std::set<std::string>& wanted_;
    std::map<std::string, JsonObject>& out_;
    std::string line_;
    bool dropping_ = false;
};

// Counts characters, not bytes: for 1000 characters and n = 800, the prefix of 200 is cut off.
std::string last_chars(std::string_view bytes, std::size_t n) {
    const auto text = model_header::detail::decode_utf8_replace(bytes);
    const auto len = cp_len(text);
    if (len <= n) return text;
    return text.substr(cp_prefix(text, len - n).size());
}

}  // namespace

DetectChildResult run_detect_child(const std::filesystem::path& python, const std::filesystem::path& script,
                                   const std::filesystem::path& engine_root, const std::vector<std::string>& paths,
                                   const DetectChildOptions& options) {
    JsonArray list;
    for (const auto& p : paths) list.emplace_back(p);
    const std::string input = dumps(list);  // non-ASCII escaped
    const std::set<std::string> wanted(paths.begin(), paths.end());

    platform::SpawnOptions spawn;
    spawn.program = python;
    spawn.args = {script.string(), engine_root.string()};
    spawn.stdin_mode = platform::StdinMode::pipe;
    spawn.output = platform::OutputMode::separate_pipes;
    spawn.new_session = true;
    spawn.die_with_parent = true;
    auto child = platform::spawn_process(spawn);
    set_nonblocking(child.stdin_pipe.get());
    set_nonblocking(child.stdout_pipe.get());
    set_nonblocking(child.stderr_pipe.get());

    DetectChildResult result;
    std::map<std::string, JsonObject> records;
    LineReader lines(options.max_line, wanted, records);
    // Standard error keeps a byte tail long enough for the characters kept.
    const std::size_t err_keep = options.stderr_tail * 4;
    std::string err;
    std::size_t written = 0;
    if (input.empty()) child.stdin_pipe.reset();
    const auto deadline = Clock::now() + options.limit;
    char buf[65536];
    // Standard input does not keep the loop going, as a child may end without reading all of it.
    while (child.stdout_pipe || child.stderr_pipe) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        // A closed pipe has a negative descriptor, which poll skips, so each pipe keeps its fixed
        // place in the array.
        pollfd fds[3] = {{child.stdout_pipe.get(), POLLIN, 0},
                         {child.stderr_pipe.get(), POLLIN, 0},
                         {child.stdin_pipe.get(), POLLOUT, 0}};
        // The cap of 60000 ms keeps the cast to int in range; a poll that merely times out goes
        // round to the deadline test.
        const int ready = ::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        // Any event leads to a write, including the error state of a pipe whose reader is gone:
        // the write then fails and closes the pipe, which would otherwise wake every poll at once.
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = write_no_sigpipe(fds[2].fd, input.data() + written, input.size() - written);
            if (n > 0) written += std::size_t(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) child.stdin_pipe.reset();
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // Zero is the end of the stream; a hang-up event still goes through read, so buffered
            // output is drained first.
            if (n <= 0) {
                (i == 0 ? child.stdout_pipe : child.stderr_pipe).reset();
                continue;
            }
            if (i == 0) {
                lines.feed(std::string_view(buf, std::size_t(n)));
            } else {
                err.append(buf, std::size_t(n));
                // For a tail of 800 characters `err_keep` is 3200 bytes: the text is cut back to
                // 3200 only after passing 6400, so not every read moves it.
                if (err.size() > 2 * err_keep) err.erase(0, err.size() - err_keep);
            }
        }
    }
    child.stdin_pipe.reset();
    // May be negative by now, hence the clamp to zero, which still picks up a child that has
    // already ended.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto code =
        (child.stdout_pipe || child.stderr_pipe) ? std::nullopt : child.wait_for(std::max(left, decltype(left)(0)));
    if (!code) {
        platform::kill_process_tree(child);
        child.wait();
        throw DetectTimeout("model detection ran longer than " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.limit).count()) +
                            " s");
    }
    lines.finish();
    result.exit_code = *code;
    result.records = std::move(records);
    result.stderr_tail = last_chars(err.size() > err_keep ? std::string_view(err).substr(err.size() - err_keep) : err,
                                    options.stderr_tail);
    return result;
}

}  // namespace velmora::model_index
