#include "launcher/launcher_window.hpp"

namespace velmora::launcher {

void run_launcher_window(LauncherRuntime&, LauncherBridge&) {
    throw WindowUnavailable("no web-view layer in this build");
}

}  // namespace velmora::launcher
