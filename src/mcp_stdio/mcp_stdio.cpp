#include "mcp_stdio/mcp_stdio.hpp"

#include "core/write_all.hpp"

#include "mcp_stdio/line_reader.hpp"
#include "mcp_stdio/post.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace velmora::mcp_stdio {
namespace {

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view strip_ascii(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

// One line of JSON: ", " between items, ": " after keys, non-ASCII as
// itself, then a line feed.
bool write_line(const Json& value) {
    DumpOptions o;
    o.ensure_ascii = false;
    std::string line;
    try {
        line = dumps(value, o);
    } catch (const JsonError&) {
        return true;  // nothing that can be written as JSON: the answer is dropped
    }
    line += '\n';
    return !write_all(STDOUT_FILENO, line);
}

// The message's id, when it is an object with a non-null "id".
std::optional<Json> request_id(const Json& message) {
    const JsonObject* obj = message.if_object();
    if (obj == nullptr) return std::nullopt;
    const Json* id = obj->if_contains("id");
    if (id == nullptr || id->is_null()) return std::nullopt;
    return *id;
}

std::optional<Json> parse_json(std::string_view text) {
    try {
        return parse(text);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

// Forwards one line; false when standard output is gone.
bool forward(const std::string& target, std::string_view line) {
    const std::optional<Json> message = parse_json(line);
    if (!message) return true;
    const std::optional<Json> id = request_id(*message);
    const auto answer = detail::post_message(target, line);
    if (!answer) return id ? reply_error(*id, NOT_RUNNING) : true;
    if (answer->status < 200 || answer->status > 299)
        return id ? reply_error(*id, "Velmora: HTTP " + std::to_string(answer->status)) : true;
    if (strip_ascii(answer->body).empty()) return true;
    const std::optional<Json> parsed = parse_json(answer->body);
    return parsed ? write_line(*parsed) : true;
}

}  // namespace

bool reply_error(const Json& mid, std::string_view text) {
    JsonObject reply;
    reply["jsonrpc"] = "2.0";
    reply["id"] = mid;
    reply["error"] = JsonObject{{"code", -32000}, {"message", text}};
    return write_line(reply);
}

void main(const std::string& url) {
    // Checked before anything opens a file, which would take a missing
    // stream's number.
    if (!is_open(STDIN_FILENO) || !is_open(STDOUT_FILENO)) return;
    // Without standard error, the next socket would take its number and any
    // diagnostic would land in it.
    if (!is_open(STDERR_FILENO)) {
        const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fd >= 0 && fd != STDERR_FILENO) {
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
        }
    }
    // A tool that has gone away ends the bridge through a failed write.
    ::signal(SIGPIPE, SIG_IGN);

    std::string target(strip_ascii(url));
    if (target.empty()) target = std::string(URL);

    detail::LineReader input(STDIN_FILENO, MAX_LINE);
    std::string line;
    while (input.next(line)) {
        const std::string_view stripped = strip_ascii(line);
        if (stripped.empty()) continue;
        if (!forward(target, stripped)) return;
    }
}

}  // namespace velmora::mcp_stdio
