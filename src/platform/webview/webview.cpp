// The program side of the window layer: opens the toolkit module on first
// use and serves the page's bridge calls as JSON.
#include "platform/webview/webview.hpp"

#include "platform/webview/bridge_script.hpp"
#include "platform/webview/toolkit.hpp"

#include <dlfcn.h>

#include <exception>
#include <filesystem>
#include <system_error>

namespace velmora::platform::webview {
namespace {

// The module beside the running program, else the one of the build.
void* open_module() {
    std::error_code ec;
    const auto beside = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / toolkit::MODULE_FILE;
    if (!ec && std::filesystem::exists(beside, ec)) return dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    return dlopen(VELMORA_WEBVIEW_MODULE_BUILT, RTLD_NOW | RTLD_LOCAL);
}

// The module stays loaded for the life of the process (GTK cannot be
// unloaded). A failed load is tried again at the next call.
const toolkit::Toolkit& loaded() {
    static const toolkit::Toolkit* const kit = [] {
        void* module = open_module();
        if (!module) throw WebViewError(std::string("cannot load the window layer: ") + dlerror());
        using Entry = const toolkit::Toolkit* (*)();
        auto entry = reinterpret_cast<Entry>(dlsym(module, toolkit::ENTRY_NAME));
        if (!entry) throw WebViewError(std::string("the window layer has no entry: ") + dlerror());
        return entry();
    }();
    return *kit;
}

void raise_on(const std::optional<std::string>& error) {
    if (error) throw WebViewError(*error);
}

// {"value": ...} or {"error": text}, for the page-side half to unpack.
std::string answer_of(const BridgeMethods& bridge, const std::string& message) {
    try {
        const Json call = parse(message);
        const std::string name(call.at("name").as_string());
        for (const auto& [method, fn] : bridge)
            if (method == name) return dumps_compact(JsonObject{{"value", fn(call.at("arg"))}});
        return dumps_compact(JsonObject{{"error", "no bridge method " + name}});
    } catch (const std::exception& e) {
        return dumps_compact(JsonObject{{"error", e.what()}});
    }
}

}  // namespace

void init(const std::string& program_class) {
    raise_on(loaded().init(program_class));
}

std::optional<Rect> primary_work_area() {
    return loaded().primary_work_area();
}

void set_clipboard_png(const std::string& png) {
    raise_on(loaded().set_clipboard_png(png));
}

Window::Window(WindowOptions options, BridgeMethods bridge) {
    std::vector<std::string> names;
    for (const auto& [name, fn] : bridge) names.push_back(name);
    std::string script = bridge_script(names);
    native_ = loaded().open(std::move(options), std::move(script),
                            [bridge = std::move(bridge)](const std::string& message) { return answer_of(bridge, message); });
}

Window::~Window() = default;

void Window::on_shown(std::function<void()> fn) {
    native_->on_shown(std::move(fn));
}
void Window::on_loaded(std::function<void()> fn) {
    native_->on_loaded(std::move(fn));
}
void Window::destroy() {
    native_->closer()();
}
void Window::minimize() {
    native_->minimize();
}
std::function<void()> Window::closer() const {
    return native_->closer();
}
std::optional<Rect> Window::frame_rect() const {
    return native_->frame_rect();
}
std::optional<Rect> Window::work_area() const {
    return native_->work_area();
}
std::optional<std::pair<int, int>> Window::pointer() const {
    return native_->pointer();
}
void Window::place(const Rect& r) {
    native_->place(r);
}
void Window::begin_move_drag() {
    native_->begin_move_drag();
}
void Window::run() {
    native_->run();
}

}  // namespace velmora::platform::webview
