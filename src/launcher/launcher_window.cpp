#include "launcher/launcher_window.hpp"

#include "launcher/bridge.hpp"
#include "launcher/launcher_page.hpp"
#include "launcher/runtime.hpp"
#include "launcher/process_helpers.hpp"
#include "platform/webview/webview.hpp"

namespace velmora::launcher {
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
