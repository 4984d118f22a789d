// The launcher mode of the executable: the runtime, the app mutex and the
// launcher window; the build check --smoke-test.
#pragma once

#include "config/settings.hpp"

namespace velmora::launcher {

class LauncherRuntime;

// Runs the launcher until its window (or the fallback) has ended; the exit
// code. Without a window layer, or when the window fails, the fallback: a
// record in launcher.log, a wait for the server, the launcher page in a
// browser's app mode (or the default browser), then the wait for the
// server process this launcher started.
int launcher_main(config::Settings settings, bool open_studio, bool smoke_test);

// Starts the runtime and waits at most 25 s for a launcher state with a
// studio address: 0 and "SMOKE OK: ..." on standard output, else 1 and
// "SMOKE FAIL: launcher state timeout" on standard error. Stops the runtime.
int _run_smoke_test(LauncherRuntime& rt);

}  // namespace velmora::launcher
