// Geometry and clipboard work of a window, done on the GTK thread for
// callers on any thread.
#include "platform/webview/gtk_window.hpp"

#include <exception>
#include <future>

namespace velmora::platform::webview::gtk {
namespace {

// Runs `fn` on the GTK thread (at once when already there) and waits.
template <class Fn>
auto on_gtk(Fn fn) -> decltype(fn()) {
    // On the GTK thread itself the work runs in place, with no queue and no future.
    if (std::this_thread::get_id() == gtk_thread) return fn();
    // post() takes a std::function, which must be copyable, while a packaged_task can only be
    // moved; the shared pointer bridges the two.
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    post([task] { (*task)(); });
    // Blocks until the GTK thread has run the task, and rethrows here what `fn` threw. Because of
    // this wait a caller may capture by reference, as set_clipboard_png() does; it must not hold a
    // lock the GTK thread needs meanwhile.
    return result.get();
}

Rect rect_of(const GdkRectangle& r) {
    return {r.x, r.y, r.width, r.height};
}

}  // namespace

// Calls GDK directly, without on_gtk, so it has to be called on the GTK thread, as work_area()
// does from inside its own task.
std::optional<Rect> primary_work_area() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display may name no primary monitor, as under Wayland; the first one then stands in.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return rect_of(area);
}

// Returns nullopt on success, otherwise the reason as text. The picture is decoded first, so
// damaged bytes leave the clipboard as it was.
std::optional<std::string> set_clipboard_png(const std::string& png) {
    return on_gtk([&png]() -> std::optional<std::string> {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        GError* error = nullptr;
        const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                                &error) &&
                        gdk_pixbuf_loader_close(loader, &error);
        GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (!pixbuf) {
            const std::string text = error ? error->message : "not a picture";
            if (error) g_error_free(error);
            if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
            g_object_unref(loader);
            return text;
        }
        // The pixbuf belongs to the loader. The clipboard takes a reference of its own, so the
        // loader can be released only after this call.
        gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf);
        g_object_unref(loader);
        return std::nullopt;
    });
}

std::optional<Rect> GtkWebWindow::frame_rect() const {
    // The copied shared pointer keeps the state alive while the task waits in the queue; `window`
    // is null once the window has been destroyed.
    return on_gtk([impl = state_]() -> std::optional<Rect> {
        if (!impl->window) return std::nullopt;
        if (GdkWindow* gdk = gtk_widget_get_window(impl->window)) {
            // The frame extents include the title bar and borders drawn by the window manager.
            GdkRectangle r;
            gdk_window_get_frame_extents(gdk, &r);
            return rect_of(r);
        }
        // Before the window is realized it has no GdkWindow, so GTK's own position and size are
        // used.
        Rect r;
        gtk_window_get_position(GTK_WINDOW(impl->window), &r.x, &r.y);
        gtk_window_get_size(GTK_WINDOW(impl->window), &r.width, &r.height);
        return r;
    });
}

std::optional<Rect> GtkWebWindow::work_area() const {
    return on_gtk([impl = state_]() -> std::optional<Rect> {
        if (!impl->window) return std::nullopt;
        GdkWindow* gdk = gtk_widget_get_window(impl->window);
        GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk) : nullptr;
        // A window not yet realized is on no monitor, so the primary one answers.
        if (!monitor) return primary_work_area();
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        return rect_of(area);
    });
}

std::optional<std::pair<int, int>> GtkWebWindow::pointer() const {
    return on_gtk([impl = state_]() -> std::optional<std::pair<int, int>> {
        GdkDisplay* display = gdk_display_get_default();
        GdkDevice* device = display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
        if (!impl->window || !device) return std::nullopt;
        int x = 0, y = 0;
        gdk_device_get_position(device, nullptr, &x, &y);
        return std::pair{x, y};
    });
}

// The move and the resize are requests that the window manager may adjust. GTK accepts only a
// width and height above zero.
void GtkWebWindow::place(const Rect& r) {
    on_gtk([impl = state_, r] {
        if (!impl->window) return;
        GtkWindow* win = GTK_WINDOW(impl->window);
        gtk_window_move(win, r.x, r.y);
        gtk_window_resize(win, r.width, r.height);
    });
}

void GtkWebWindow::begin_move_drag() {
    on_gtk([impl = state_] {
        if (!impl->window) return;
        GdkDisplay* display = gdk_display_get_default();
        GdkDevice* device = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0, y = 0;
        gdk_device_get_position(device, nullptr, &x, &y);
        // Hands the drag to the window manager as if button 1, the left one, had been pressed at
        // the pointer's present position.
        gtk_window_begin_move_drag(GTK_WINDOW(impl->window), 1, x, y, GDK_CURRENT_TIME);
    });
}

}  // namespace velmora::platform::webview::gtk
