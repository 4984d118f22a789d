/*
 * Builds the launcher's web-view window and runs its loop until it ends. The runtime holds the
 * window's closer for just the span of run().
 */
#include "launcher/launcher_window.hpp"

#include "launcher/bridge.hpp"
#include "launcher/launcher_page.hpp"
#include "launcher/process_helpers.hpp"
#include "launcher/runtime.hpp"
#include "platform/webview/webview.hpp"

namespace velmora::launcher {

platform::webview::WindowOptions launcher_window_options(const std::filesystem::path& data_dir) {
    platform::webview::WindowOptions options;
    options.title = "Velmora Studio";
    options.width = 960;
    options.height = 640;
    options.min_width = 760;
    options.min_height = 500;
    options.background = "#1d1d20";
    // The page goes in as text, not as an address to load.
    options.html = std::string(render_launcher_html());
    options.profile_dir = data_dir / "webview_launcher";
    options.icon = _find_icon_path();
    return options;
}

void run_launcher_window(LauncherRuntime& rt, LauncherBridge& bridge) {
    platform::webview::init("Velmora.Studio");
    platform::webview::Window window(launcher_window_options(rt.settings.data_dir()), bridge.methods());
    rt.set_window(window.closer());
    window.run();
    // Takes the closer back before `window` is destroyed, so the runtime keeps none for a dead
    // window.
    rt.set_window({});
}

}  // namespace velmora::launcher
