// The launcher window: the launcher page in a native web-view window, with
// the script bridge. This build has no web-view layer: the call throws, and
// the launcher takes its browser fallback.
#pragma once

#include <stdexcept>

namespace velmora::launcher {

class LauncherRuntime;
class LauncherBridge;

class WindowUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shows the window and runs its loop until it closes; stores its closer in
// the runtime first.
void run_launcher_window(LauncherRuntime& rt, LauncherBridge& bridge);

}  // namespace velmora::launcher
