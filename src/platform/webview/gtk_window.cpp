// The toolkit module: web-view windows on GTK 3 and WebKitGTK 4.1.
#include "platform/webview/gtk_window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace velmora::platform::webview::gtk {

// The page's own origin for HTML text.
constexpr const char* PAGE_SCHEME = "velmora";
// Must begin with PAGE_SCHEME, or WebKit would not ask serve_page() for it.
constexpr const char* PAGE_URI = "velmora://app/";
constexpr const char* IMPL_KEY = "velmora-window";

// Runs `fn` once on the default main context. The thread that owns the context runs it before
// post() returns; while another thread owns it, the call is queued there. GLib passes a plain
// pointer, so `fn` moves to the heap and the last lambda deletes it after the run.
void post(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Set by init() and compared in on_gtk() to tell whether a call is already on the right thread.
std::thread::id gtk_thread;

namespace {

// The HTML text of the window whose view asks.
void serve_page(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    // One handler serves all windows of a context, so the asking view leads to its window through
    // the pointer the constructor stored under IMPL_KEY. A window without HTML text gets a "not
    // found" error.
    const auto* impl = view ? static_cast<WindowState*>(g_object_get_data(G_OBJECT(view), IMPL_KEY)) : nullptr;
    if (!impl || !impl->options.html) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const std::string& html = *impl->options.html;
    // The stream gets its own copy, freed by g_free, because WebKit may still read it after the
    // window's state is gone.
    GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(html.data(), html.size()),
                                                               static_cast<gssize>(html.size()), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(html.size()), "text/html");
    g_object_unref(stream);
}

// One web context per profile folder for the life of the process: windows
// on one profile share its session (cookies, local storage) as tabs of one
// browser do. GTK thread only.
WebKitWebContext* context_for(const std::filesystem::path& profile_dir) {
    // Held by a pointer that is not deleted, so no destructor touches WebKit objects at process
    // exit.
    static auto* contexts = new std::map<std::filesystem::path, WebKitWebContext*>;
    // Folders are compared as written: "a" and "./a" would count as two profiles.
    if (auto it = contexts->find(profile_dir); it != contexts->end()) return it->second;
    std::error_code ec;
    std::filesystem::create_directories(profile_dir, ec);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", profile_dir.c_str(), "base-cache-directory", (profile_dir / "cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Registered here, once per context, and not per window, since windows on one profile share
    // the context.
    webkit_web_context_register_uri_scheme(context, PAGE_SCHEME, serve_page, nullptr, nullptr);
    // Lets the page count as a secure origin, as https pages do, so web features limited to those
    // work.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                         PAGE_SCHEME);
    contexts->emplace(profile_dir, context);
    return context;
}

// Answers one call from the page. The message is turned into text on the GTK thread, the answer is
// worked out on a thread of its own so that a slow one does not freeze the window, and the reply
// is posted back because WebKit objects belong to the GTK thread.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<WindowState*>(data);
    gchar* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    // The value lends its context only for this call, so a reference is taken; it and the reply's
    // are released in the posted task.
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    {
        // Counted before the thread starts, so the destructor cannot see zero while a call is
        // about to begin.
        std::lock_guard hold(impl->lock);
        ++impl->running;
    }
    std::thread([impl, message = std::move(message), context, reply] {
        std::string answer = impl->answer(message);
        post([context, reply, answer = std::move(answer)] {
            JSCValue* result = jsc_value_new_string(context, answer.c_str());
            webkit_script_message_reply_return_value(reply, result);
            g_object_unref(result);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
        // The last use of `impl`: at zero the destructor may finish. Notifying under the lock
        // keeps `idle` alive until the call is over, since the destructor needs the lock to go on.
        std::lock_guard hold(impl->lock);
        --impl->running;
        impl->idle.notify_all();
    }).detach();
    // Tells WebKit that the reply will be given, even if later.
    return TRUE;
}

void set_icons(GtkWindow* window, const std::filesystem::path& icon) {
    if (icon.empty()) return;
    GList* icons = nullptr;
    // A size that cannot be loaded is left out; with neither loaded, the window keeps its default
    // icon.
    for (int size : {16, 48})
        if (GdkPixbuf* p = gdk_pixbuf_new_from_file_at_size(icon.c_str(), size, size, nullptr))
            icons = g_list_append(icons, p);
    if (!icons) return;
    gtk_window_set_icon_list(window, icons);
    // GTK holds its own references by now, so both the list and the pictures are released.
    g_list_free_full(icons, g_object_unref);
}

// The calling thread becomes the GTK thread. The names are set before GTK starts, as GDK takes the
// window class from them. Returns nullopt on success.
std::optional<std::string> init(const std::string& program_class) {
    gtk_thread = std::this_thread::get_id();
    g_set_prgname(program_class.c_str());
    gdk_set_program_class(program_class.c_str());
    // Reports a missing display as a result, where gtk_init() would end the process.
    if (!gtk_init_check(nullptr, nullptr)) return "no display for a window";
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    return std::nullopt;
}

}  // namespace

// Builds the view and the window but shows nothing before run(). The signal handlers get the bare
// state pointer; `shown` and `loaded` are filled in later, hence the tests before they are called.
GtkWebWindow::GtkWebWindow(WindowOptions options, std::string page_script, toolkit::Answer answer)
    : state_(std::make_shared<WindowState>()) {
    WindowState* impl = state_.get();
    impl->options = std::move(options);
    impl->answer = std::move(answer);
    const WindowOptions& o = impl->options;

    WebKitWebContext* context = context_for(o.profile_dir);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Connected before the handler is registered, so no message can arrive unheard. The name must
    // match the one bridge_script() posts to.
    g_signal_connect(content, "script-message-with-reply-received::velmoraBridge", G_CALLBACK(on_message), impl);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmoraBridge", nullptr);

    // The context and the content manager can be given only at construction, hence g_object_new.
    impl->view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_set_data(G_OBJECT(impl->view), IMPL_KEY, impl);
    g_object_unref(content);
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(impl->view)), FALSE);
    g_signal_connect(impl->view, "context-menu", G_CALLBACK(+[](GtkWidget*, gpointer, gpointer, gpointer) -> gboolean {
                         return TRUE;  // no context menu
                     }),
                     nullptr);
    g_signal_connect(impl->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto* self = static_cast<WindowState*>(data);
                         if (event == WEBKIT_LOAD_FINISHED && self->loaded) self->loaded();
                     }),
                     impl);
    GdkRGBA background;
    // A colour text that cannot be parsed leaves the view's default background.
    if (gdk_rgba_parse(&background, o.background.c_str()))
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(impl->view), &background);

    impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(impl->window);
    gtk_window_set_title(win, o.title.c_str());
    gtk_window_set_default_size(win, o.width, o.height);
    if (o.position) gtk_window_move(win, o.position->first, o.position->second);
    gtk_window_set_decorated(win, !o.frameless);
    // One limit alone is enough; the other then stays 0 and does not bind.
    if (o.min_width > 0 || o.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = o.min_width;
        hints.min_height = o.min_height;
        gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    set_icons(win, o.icon);
    gtk_container_add(GTK_CONTAINER(impl->window), impl->view);
    g_signal_connect(impl->window, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<WindowState*>(data);
                         if (self->shown) self->shown();
                     }),
                     impl);
    // Clearing both pointers is how tasks queued for later learn that the window is gone. The loop
    // is left only if one runs: the destructor can destroy the window outside gtk_main(), where
    // gtk_main_quit() would be an error.
    g_signal_connect(impl->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<WindowState*>(data);
                         self->window = nullptr;
                         self->view = nullptr;
                         if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     impl);
    // HTML text wins over a URL when both are given; with neither, a blank page is loaded.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(impl->view), o.html ? PAGE_URI : o.url.value_or("about:blank").c_str());
}

GtkWebWindow::~GtkWebWindow() {
    if (state_->window) gtk_widget_destroy(state_->window);
    // A bridge call may wait for work of its own on this thread: keep the
    // thread's queue turning until every call has finished.
    std::unique_lock hold(state_->lock);
    while (state_->running > 0) {
        // Released while the queue turns, because a finishing call needs the lock to count itself
        // down.
        hold.unlock();
        g_main_context_iteration(nullptr, FALSE);
        hold.lock();
        // The wait is cut off after 10 ms so that the loop returns to the queue, where work a call
        // is waiting for may have arrived.
        state_->idle.wait_for(hold, std::chrono::milliseconds(10), [this] { return state_->running == 0; });
    }
}

// To be set before run(), which maps the window; set later, it misses the first showing.
void GtkWebWindow::on_shown(std::function<void()> fn) {
    state_->shown = std::move(fn);
}
void GtkWebWindow::on_loaded(std::function<void()> fn) {
    state_->loaded = std::move(fn);
}

// The returned function may be called from any thread and may outlive the window. It holds a weak
// pointer and looks at the window only on the GTK thread, so a late or repeated call does nothing.
std::function<void()> GtkWebWindow::closer() const {
    std::weak_ptr<WindowState> weak = state_;
    return [weak] {
        post([weak] {
            if (auto impl = weak.lock(); impl && impl->window) gtk_widget_destroy(impl->window);
        });
    };
}

void GtkWebWindow::minimize() {
    std::weak_ptr<WindowState> weak = state_;
    post([weak] {
        if (auto impl = weak.lock(); impl && impl->window) gtk_window_iconify(GTK_WINDOW(impl->window));
    });
}

void GtkWebWindow::run() {
    // A window closed before this point would never end the loop, so none is started.
    if (!state_->window) return;
    // An interrupt or a stop request closes the window, so that the caller
    // still runs what follows the loop.
    auto* heap = new std::weak_ptr<WindowState>(state_);
    // Destroying the window is enough to end run(): its "destroy" handler quits the main loop.
    const auto close = [](gpointer data) -> gboolean {
        if (auto impl = static_cast<std::weak_ptr<WindowState>*>(data)->lock(); impl && impl->window)
            gtk_widget_destroy(impl->window);
        // Keeps the source installed, so that the removals after the loop still find it.
        return G_SOURCE_CONTINUE;
    };
    const guint on_int = g_unix_signal_add(SIGINT, close, heap);
    const guint on_term = g_unix_signal_add(SIGTERM, close, heap);
    gtk_widget_show_all(state_->window);
    gtk_main();
    g_source_remove(on_int);
    g_source_remove(on_term);
    // Freed only after both signal sources, which share it, are gone.
    delete heap;
}

}  // namespace velmora::platform::webview::gtk

// C linkage keeps the symbol's name unmangled, and the attribute exports it even when the build
// hides symbols by default.
extern "C" __attribute__((visibility("default"))) const velmora::platform::webview::toolkit::Toolkit*
velmora_webview_toolkit() {
    using namespace velmora::platform::webview;
    // The entries are positional and must follow the order of the fields in Toolkit. Being static,
    // the table stays valid after the return.
    static const toolkit::Toolkit kit{
        gtk::init, gtk::primary_work_area, gtk::set_clipboard_png,
        [](WindowOptions options, std::string script, toolkit::Answer answer) -> std::unique_ptr<toolkit::NativeWindow> {
            return std::make_unique<gtk::GtkWebWindow>(std::move(options), std::move(script), std::move(answer));
        }};
    return &kit;
}
