// The toolkit module's window: its GTK state, shared by the module's files.
#pragma once

#include "platform/webview/toolkit.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Inside the module only (its symbols are hidden but the entry).
namespace velmora::platform::webview::gtk {

// The state of one window; kept by a shared pointer so that work posted
// from other threads finds out when the window is gone.
struct WindowState {
    WindowOptions options;
    toolkit::Answer answer;
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;
    std::function<void()> shown, loaded;
    // Bridge calls whose worker thread still runs.
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
};

class GtkWebWindow final : public toolkit::NativeWindow {
public:
    GtkWebWindow(WindowOptions options, std::string script, toolkit::Answer answer);
    // Waits for bridge calls still running.
    ~GtkWebWindow() override;

    void on_shown(std::function<void()> fn) override;
    void on_loaded(std::function<void()> fn) override;
    std::function<void()> closer() const override;
    void minimize() override;
    std::optional<Rect> frame_rect() const override;
    std::optional<Rect> work_area() const override;
    std::optional<std::pair<int, int>> pointer() const override;
    void place(const Rect& r) override;
    void begin_move_drag() override;
    void run() override;

private:
    std::shared_ptr<WindowState> state_;
};

// Runs `fn` on the GTK thread at its next turn.
void post(std::function<void()> fn);

// The thread that called init().
extern std::thread::id gtk_thread;

std::optional<Rect> primary_work_area();
std::optional<std::string> set_clipboard_png(const std::string& png);

}  // namespace velmora::platform::webview::gtk
