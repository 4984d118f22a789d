// Native web-view windows on GTK 3 and WebKitGTK: a window shows HTML text
// (under a fixed origin of its own, so local storage persists) or a URL,
// with a persistent profile folder, no context menu and no developer tools.
// Page script reaches the program through window.velmoraBridge: one
// promise-returning function per method, JSON both ways, each call served
// on a worker thread. GTK itself runs on the thread that calls run().
// GTK and WebKit live in a module loaded by the first init() (see
// toolkit.hpp): a process that shows no window never maps them.
#pragma once

#include "core/json.hpp"
#include "platform/webview/window_options.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::platform::webview {

namespace toolkit {
class NativeWindow;
}

// No display, the toolkit module missing, or the window could not be made.
class WebViewError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A bridge method gets the call's argument: the one argument given (null
// for none), or the list of them when the page passed more than one.
using BridgeMethod = std::function<Json(const Json&)>;
using BridgeMethods = std::vector<std::pair<std::string, BridgeMethod>>;

// Program name and window class of this process ("Velmora.Studio"), and
// GTK's dark preference; throws WebViewError without a display or when the
// toolkit module cannot be loaded. Call once, on the thread that will call
// run().
void init(const std::string& program_class);

// The work area of the primary monitor (of the first one when none is
// marked primary); none without a monitor. On the GTK thread, after init().
std::optional<Rect> primary_work_area();

// Puts a PNG picture on the clipboard as an image; from any thread, while
// a window loop runs. Throws WebViewError when the bytes are no picture.
void set_clipboard_png(const std::string& png);

class Window {
public:
    // On the GTK thread, after init().
    Window(WindowOptions options, BridgeMethods bridge);
    // Waits for bridge calls still running.
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // "shown" once the window is on screen; "loaded" at each finished page load.
    void on_shown(std::function<void()> fn);
    void on_loaded(std::function<void()> fn);
    // From any thread: the work is posted to the GTK thread.
    void destroy();
    void minimize();
    // destroy() as a function that outlives the window (then does nothing).
    std::function<void()> closer() const;
    // Window geometry, from any thread: the work runs on the GTK thread and
    // is waited for. None once the window is gone.
    // The outer rectangle; the work area of the window's monitor; the
    // pointer's position on the screen.
    std::optional<Rect> frame_rect() const;
    std::optional<Rect> work_area() const;
    std::optional<std::pair<int, int>> pointer() const;
    // Moves and resizes.
    void place(const Rect& r);
    // Hands the window to the window manager's move, at the pointer.
    void begin_move_drag();

    // Shows the window and runs GTK's loop until it is closed; SIGINT and
    // SIGTERM close it.
    void run();

private:
    std::unique_ptr<toolkit::NativeWindow> native_;
};

}  // namespace velmora::platform::webview
