/*
 * Answers file requests below a mounted folder. The handler that static_files() builds starts a
 * serve() coroutine per request, which checks the method and then runs resolve_inside() through
 * run_blocking(), since path resolution makes file-system calls. An empty result becomes the
 * NO_ROUTE error.
 */
#include "net/static_files.hpp"

#include "net/http_error.hpp"
#include "net/loop.hpp"

#include <system_error>

namespace velmora::net {
namespace fs = std::filesystem;

namespace {

// Component-wise: `inner` is `outer` or below it.
bool is_within(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i)
        if (i == inner.end() || *o != *i) return false;
    return true;
}

boost::asio::awaitable<Response> serve(fs::path folder, Request& req) {
    if (req.method() != "GET" && req.method() != "HEAD")
        throw HttpError(METHOD_NOT_ALLOWED).header("Allow", "GET, HEAD");
    const std::string relative = req.path_param("path");
    // The lambda borrows `folder` and `relative`; both live in this coroutine's frame, which stays
    // suspended until the work ends.
    auto file = co_await run_blocking([&] { return resolve_inside(folder, relative); });
    if (!file) throw HttpError(NO_ROUTE);
    co_return Response::file(std::move(*file));
}

}  // namespace

std::optional<fs::path> resolve_inside(const fs::path& folder, std::string_view relative) {
    // System calls take C strings, which would end the name at the NUL.
    if (relative.find('\0') != std::string_view::npos) return std::nullopt;
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    // Each segment is appended on its own, so none can replace the folder
    // the way an absolute path would.
    fs::path joined = root;
    // "/etc//x" yields "", "etc", "" and "x"; the empty ones are skipped, giving root/etc/x.
    while (!relative.empty()) {
        const auto slash = relative.find('/');
        const std::string_view segment = relative.substr(0, slash);
        if (!segment.empty()) joined /= fs::path(std::string(segment));
        if (slash == std::string_view::npos) break;
        relative.remove_prefix(slash + 1);
    }
    const fs::path target = fs::canonical(joined, ec);
    if (ec || target == root || !is_within(root, target)) return std::nullopt;
    if (!fs::is_regular_file(target, ec) || ec) return std::nullopt;
    return target;
}

Handler static_files(fs::path folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw std::invalid_argument("static folder does not exist: " + folder.string());
    return [folder = std::move(folder)](Request& req) { return serve(folder, req); };
}

}  // namespace velmora::net
