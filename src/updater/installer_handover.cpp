// The last step of an update: the installer is checked once more, the pages
// are told to save and freeze, the engine stops, and the installer starts
// detached with its silent switches while the caller shuts the server down.
#include "updater/update_manager.hpp"

#include "net/timing.hpp"
#include "platform/process_spawn.hpp"
#include "updater/events.hpp"
#include "updater/refusals.hpp"
#include "updater/update_manager_detail.hpp"

#include <chrono>

namespace velmora::updater {

namespace fs = std::filesystem;

namespace {

// A download is stored 0644; the verified installer may run.
void make_executable(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
}

}  // namespace

int UpdateManager::launch_installer(const fs::path& installer_path,
                                    std::optional<std::vector<std::string>> args,
                                    const PopenFn& popen_fn) const {
    std::vector<std::string> argv{installer_path.string()};
    const std::vector<std::string> switches = args ? std::move(*args) : _SILENT_INSTALLER_ARGS;
    argv.insert(argv.end(), switches.begin(), switches.end());
    InstallerStartOptions options;
    options.cwd = installer_path.parent_path();
    if (popen_fn) return popen_fn(argv, options);

    make_executable(installer_path);
    platform::SpawnOptions spawn;
    spawn.program = installer_path;
    spawn.args.assign(argv.begin() + 1, argv.end());
    spawn.cwd = options.cwd;
    spawn.new_session = options.new_session;
    if (options.null_stdio) spawn.output = platform::OutputMode::null_device;
    return platform::spawn_detached(spawn);
}

boost::asio::awaitable<JsonObject> UpdateManager::apply_update(ApplyOptions options) {
    // Two overlapping hand-overs would start the installer twice.
    if (_applying) throw ValueError(std::string(ALREADY_APPLYING.detail));
    _applying = true;
    fs::path path;
    try {
        path = co_await _verify_ready_installer_async();
    } catch (...) {
        _applying = false;
        throw;
    }
    _status = "applying";

    std::vector<std::string> args = _SILENT_INSTALLER_ARGS;
    std::exception_ptr failure;
    std::string failure_text;
    try {
        if (options.broadcast_fn) options.broadcast_fn(freeze_event());
        if (options.freeze_wait_sec > 0)
            co_await net::sleep_for(std::chrono::duration_cast<net::Duration>(
                std::chrono::duration<double>(options.freeze_wait_sec)));
        if (options.stop_comfy_fn) co_await options.stop_comfy_fn();
        if (options.spawn) launch_installer(path, args, options.popen_fn);
        if (options.shutdown_fn) co_await options.shutdown_fn();
    } catch (const std::exception& e) {
        failure = std::current_exception();
        failure_text = e.what();
    }
    _applying = false;
    if (failure) {
        // Left in "applying", every later check would be skipped for good.
        _status = "error";
        _error_code = "apply_failed";
        _error = failure_text;
        std::rethrow_exception(failure);
    }

    JsonObject result;
    result["ok"] = true;
    result["installer_path"] = path.string();
    JsonArray switches;
    for (const auto& a : args) switches.emplace_back(a);
    result["args"] = std::move(switches);
    result["spawned"] = options.spawn;
    co_return result;
}

}  // namespace velmora::updater
