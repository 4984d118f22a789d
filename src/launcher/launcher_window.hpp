// The launcher window: the launcher page in a native web-view window, with
// the script bridge as the page's window.velmoraBridge.
#pragma once

#include "platform/webview/window_options.hpp"

#include <filesystem>

namespace velmora::launcher {

class LauncherRuntime;
class LauncherBridge;

// The window "Velmora Studio" (960 x 640, at least 760 x 500) showing the
// launcher page, with its persistent profile in <data_dir>/webview_launcher.
platform::webview::WindowOptions launcher_window_options(const std::filesystem::path& data_dir);

// Shows the launcher window with the bridge, stores its closer in the
// runtime and runs the window loop until it closes. Throws
// platform::webview::WebViewError without a display.
void run_launcher_window(LauncherRuntime& rt, LauncherBridge& bridge);

}  // namespace velmora::launcher
