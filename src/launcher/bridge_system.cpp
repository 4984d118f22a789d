// The desktop services of the bridge on this platform.
#include "launcher/bridge.hpp"

#include "core/write_all.hpp"
#include "platform/process_spawn.hpp"


#include <chrono>
#include <thread>

namespace velmora::launcher {
namespace {

// xclip reads the text, then keeps serving the selection in a process of
// its own; the one started here ends at once.
bool xclip_copy(const std::string& text) {
    platform::SpawnOptions options;
    options.program = "xclip";
    options.args = {"-selection", "clipboard", "-in"};
    options.stdin_mode = platform::StdinMode::pipe;
    options.output = platform::OutputMode::null_device;
    platform::ChildProcess child = platform::spawn_process(options);
    const bool written = !write_all(child.stdin_pipe.get(), text);
    child.stdin_pipe.reset();
    const auto code = child.wait_for(std::chrono::seconds(10));
    if (!code) platform::kill_process_tree(child);
    return written && code == 0;
}

bool xdg_open(const std::string& url) {
    platform::SpawnOptions options;
    options.program = "xdg-open";
    options.args = {url};
    options.new_session = true;
    platform::spawn_detached(options);
    return true;
}

}  // namespace

BridgeSystem default_bridge_system() {
    BridgeSystem s;
    s.copy_to_clipboard = xclip_copy;
    s.open_url = xdg_open;
    s.start_detached = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
    return s;
}

}  // namespace velmora::launcher
