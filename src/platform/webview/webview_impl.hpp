// The state behind a Window, shared by the files of this layer; GTK types
// stay out of the public header.
#pragma once

#include "platform/webview/webview.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora::platform::webview {

struct Window::Impl {
    WindowOptions options;
    BridgeMethods bridge;
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;
    std::function<void()> shown, loaded;
    // Bridge calls whose worker thread still runs.
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
};

// Runs `fn` on the GTK thread at its next turn.
void post(std::function<void()> fn);

// The thread that called init().
extern std::thread::id gtk_thread;

}  // namespace velmora::platform::webview
