// The toolkit half of the window layer: GTK and WebKit code built as a
// module of its own (libvelmora_webview_gtk.so) that the program side opens
// with dlopen on first use. Only the modes that show windows load it, so
// the server and the other modes never map GTK and WebKit. No exception
// and no JSON cross this edge: failures come back as text, bridge calls as
// JSON text.
#pragma once

#include "platform/webview/window_options.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::platform::webview::toolkit {

inline constexpr const char* MODULE_FILE = "libvelmora_webview_gtk.so";
inline constexpr const char* ENTRY_NAME = "velmora_webview_toolkit";

// A bridge call's JSON text in, the reply's JSON text out; run on a worker
// thread, never throws.
using Answer = std::function<std::string(const std::string&)>;

// One window; see platform::webview::Window for what each call does.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    virtual void on_shown(std::function<void()> fn) = 0;
    virtual void on_loaded(std::function<void()> fn) = 0;
    virtual std::function<void()> closer() const = 0;
    virtual void minimize() = 0;
    virtual std::optional<Rect> frame_rect() const = 0;
    virtual std::optional<Rect> work_area() const = 0;
    virtual std::optional<std::pair<int, int>> pointer() const = 0;
    virtual void place(const Rect& r) = 0;
    virtual void begin_move_drag() = 0;
    virtual void run() = 0;
};

// The module's entry points. `init` and `set_clipboard_png` give an error
// text on failure, none on success.
struct Toolkit {
    std::optional<std::string> (*init)(const std::string& program_class);
    std::optional<Rect> (*primary_work_area)();
    std::optional<std::string> (*set_clipboard_png)(const std::string& png);
    // `script` runs at document start of every page; `answer` serves the
    // page's bridge messages.
    std::unique_ptr<NativeWindow> (*open)(WindowOptions options, std::string script, Answer answer);
};

}  // namespace velmora::platform::webview::toolkit

// Named ENTRY_NAME; the one symbol the module exports.
extern "C" const velmora::platform::webview::toolkit::Toolkit* velmora_webview_toolkit();
