/*
 * Installs a node pack by cloning it into a work folder, checking out its commit there and
 * renaming the result into custom_nodes. If the target already exists, the install ends before git
 * runs. A failure in the clone, the checkout or the move passes through one clean-up of the work
 * folder and is then rethrown unchanged.
 */
#include "controls/routes/node_packs.hpp"

#include "comfy_manager/comfy_manager.hpp"
#include "controls/routes/refusals.hpp"
#include "core/ids.hpp"
#include "model_paths/folders.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <filesystem>

namespace velmora::controls {
namespace {

namespace fs = std::filesystem;

// Characters of a failed git command's output shown to the user.
constexpr std::size_t GIT_OUTPUT_CHARS = 600;

// Runs git with `args`; an exit code other than 0 is refused with its output.
asio::awaitable<void> git(std::vector<std::string> args, std::chrono::milliseconds timeout) {
    args.insert(args.begin(), "git");
    const comfy_manager::CommandResult result =
        co_await comfy_manager::run_command(std::move(args), std::nullopt, timeout);
    if (result.first != 0)
        throw net::HttpError(NODES_NOT_INSTALLED,
                             {comfy_manager::tail_chars(result.second, GIT_OUTPUT_CHARS)});
}

}  // namespace

asio::awaitable<JsonObject> install_node_pack(const NodePack& pack, const JsonObject* folders,
                                              std::chrono::milliseconds timeout) {
    const std::optional<fs::path> root = model_paths::engine_root(folders);
    if (!root) throw net::HttpError(NO_ENGINE_FOLDER);
    const fs::path target = *root / "custom_nodes" / pack.name;
    // The random suffix keeps two installs of the same pack from sharing a work folder.
    const fs::path work = *root / ".velmora-node-packs" / (pack.name + "-" + random_hex(8));
    const bool present = co_await net::run_blocking([&target, &work] {
        // symlink_status does not follow links, so even a link that leads nowhere counts as
        // present and is left alone.
        if (fs::symlink_status(target).type() != fs::file_type::not_found) return true;
        fs::create_directories(work.parent_path());
        fs::create_directories(target.parent_path());
        return false;
    });
    if (present) co_return JsonObject{{"ok", true}, {"already", true}, {"restart", true}};

    std::exception_ptr failed;
    try {
        co_await git({"clone", "--quiet", pack.repo, work.string()}, timeout);
        co_await git({"-C", work.string(), "checkout", "--quiet", pack.commit}, timeout);
        // A rename shows the pack whole or not at all, but it works only within one file system;
        // hence the work folder under the engine root.
        co_await net::run_blocking([&work, &target] { fs::rename(work, target); });
    } catch (...) {
        // A catch block cannot contain co_await, so the error is kept and the clean-up runs after
        // it.
        failed = std::current_exception();
    }
    if (failed) {
        // A cancelled coroutine would fail the clean-up's wait at once.
        co_await asio::this_coro::reset_cancellation_state();
        co_await net::run_blocking([&work] {
            // With an error_code, a failed removal does not replace the install's own error.
            std::error_code ec;
            fs::remove_all(work, ec);
        });
        std::rethrow_exception(failed);
    }
    co_return JsonObject{{"ok", true}, {"restart", true}};
}

}  // namespace velmora::controls
