// The studio window process's one window and its maximised state, shared
// by the window events and the bridge calls (each on a thread of its own).
#pragma once

#include "studio_browser/placement.hpp"

#include <atomic>

namespace velmora::studio_browser {

inline constexpr const char* _WIN_TITLE = "Velmora Studio";

// The window of this process; null before it exists and after it closed.
// Only the process's own window is ever looked up or moved.
extern std::atomic<platform::webview::Window*> _active_win;
// Whether the window covers the work area of its monitor.
extern std::atomic<bool> _win_is_max;

// The saved restore rectangle, read and written whole.
std::optional<Rect> saved_rect();
void set_saved_rect(const Rect& r);

// Saves the outer rectangle when coming from the restored state and it is
// worth saving, then covers the work area of the window's monitor.
void _maximize_to_work_area(platform::webview::Window& w);
// Places the window at its restore rectangle (_restore_rect).
void _restore_window(platform::webview::Window& w, bool center_on_cursor = false);
// On "shown" and "loaded": maximises the own window, when there is one.
// Never throws. (The icons and the dark theme are set with the window.)
void _apply_native_window_chrome();

}  // namespace velmora::studio_browser
