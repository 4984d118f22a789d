/*
 * Moves the process's one window between covering its monitor's work area and a remembered restore
 * rectangle. Maximising stores the current frame first and restoring reads it back; each changes
 * the shared flag only after the window has been placed.
 */
#include "studio_browser/window_state.hpp"

#include <mutex>

namespace velmora::studio_browser {

std::atomic<platform::webview::Window*> _active_win{nullptr};
std::atomic<bool> _win_is_max{false};

namespace {

std::mutex saved_lock;
std::optional<Rect> saved;

// A window that has gone answers no geometry; its operations end there.
template <class T>
T must(const std::optional<T>& v) {
    if (!v) throw platform::webview::WebViewError("the window is gone");
    return *v;
}

}  // namespace

std::optional<Rect> saved_rect() {
    std::lock_guard hold(saved_lock);
    return saved;
}

void set_saved_rect(const Rect& r) {
    std::lock_guard hold(saved_lock);
    saved = r;
}

void _maximize_to_work_area(platform::webview::Window& w) {
    // A second maximise must not store anything, or the full-size frame could replace the
    // rectangle to return to.
    if (!_win_is_max) {
        if (const auto r = w.frame_rect(); r && _worth_saving(*r)) set_saved_rect(*r);
    }
    w.place(must(w.work_area()));
    _win_is_max = true;
}

void _restore_window(platform::webview::Window& w, bool center_on_cursor) {
    const Rect work = must(w.work_area());
    // The pointer is queried only when it is needed, so a failed query cannot stop a plain
    // restore.
    const auto cursor = center_on_cursor ? must(w.pointer()) : std::pair{0, 0};
    w.place(_restore_rect(work, saved_rect(), center_on_cursor, cursor));
    _win_is_max = false;
}

void _apply_native_window_chrome() {
    try {
        if (auto* w = _active_win.load()) _maximize_to_work_area(*w);
    } catch (const std::exception&) {
        // A window that went away meanwhile keeps what was done.
    }
}

}  // namespace velmora::studio_browser
