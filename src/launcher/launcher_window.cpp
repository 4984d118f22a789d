#include "launcher/launcher_window.hpp"

#include "launcher/bridge.hpp"
#include "launcher/launcher_page.hpp"
#include "launcher/runtime.hpp"
#include "platform/process_spawn.hpp"
#include "platform/webview/webview.hpp"

namespace velmora::launcher {
namespace {

// velmora.ico beside the program or in its velmora folder; empty when none.
std::filesystem::path _find_icon_path() {
    const std::filesystem::path exe_dir = platform::own_executable().parent_path();
    for (const auto& dir : {config::APP_DIR() / "velmora", config::APP_DIR(), exe_dir / "velmora", exe_dir}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(dir / "velmora.ico", ec)) return dir / "velmora.ico";
    }
    return {};
}

}  // namespace

void run_launcher_window(LauncherRuntime& rt, LauncherBridge& bridge) {
    platform::webview::init("Velmora.Studio");
    platform::webview::WindowOptions options;
    options.title = "Velmora Studio";
    options.width = 960;
    options.height = 640;
    options.min_width = 760;
    options.min_height = 500;
    options.background = "#1d1d20";
    options.html = std::string(render_launcher_html());
    options.profile_dir = rt.settings.data_dir() / "webview_launcher";
    options.icon = _find_icon_path();
    platform::webview::Window window(std::move(options), bridge.methods());
    rt.set_window(window.closer());
    window.run();
    rt.set_window({});
}

}  // namespace velmora::launcher
