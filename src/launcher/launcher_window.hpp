// The launcher window: the launcher page in a native web-view window, with
// the script bridge as the page's window.velmoraBridge.
#pragma once

namespace velmora::launcher {

class LauncherRuntime;
class LauncherBridge;

// Shows the window "Velmora Studio" (960 x 640, at least 760 x 500) with
// its persistent profile in <data folder>/webview_launcher, stores its
// closer in the runtime and runs the window loop until it closes. Throws
// platform::webview::WebViewError without a display.
void run_launcher_window(LauncherRuntime& rt, LauncherBridge& bridge);

}  // namespace velmora::launcher
