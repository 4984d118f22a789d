/*
 * Carries out what the page's script asks of the window, the downloads and the clipboard.
 * methods() wraps the member functions in callbacks that take and return JSON. The window calls
 * work on _active_win and _win_is_max, which run_window sets, and do nothing to the window when
 * that pointer is null. The download calls pass the bridge's own folder and openers on to the free
 * functions.
 */
#include "studio_browser/bridge.hpp"

#include "core/base64.hpp"
#include "image/image_decode.hpp"
#include "image/image_ops.hpp"
#include "studio_browser/window_state.hpp"

namespace velmora::studio_browser {
namespace {

// The callbacks below test for a string first, so this throw is a second guard.
std::string text_arg(const Json& v) {
    if (!v.is_string()) throw std::invalid_argument("a text argument is needed");
    return std::string(v.as_string());
}

}  // namespace

bool _BrowserBridge::start_drag() {
    try {
        auto* w = _active_win.load();
        if (!w) return _win_is_max;
        // The restore comes before the move begins, so the drag carries the window in its restored
        // form.
        if (_win_is_max) _restore_window(*w, true);
        w->begin_move_drag();
    } catch (const std::exception&) {
        // The state as it stands is the answer.
    }
    return _win_is_max;
}

bool _BrowserBridge::minimize() {
    auto* w = _active_win.load();
    if (!w) return false;
    w->minimize();
    return true;
}

bool _BrowserBridge::toggle_maximize() {
    auto* w = _active_win.load();
    if (!w) return _win_is_max;
    if (_win_is_max)
        _restore_window(*w, false);
    else
        _maximize_to_work_area(*w);
    // Read after the call instead of negating the old value, so the page gets the state as
    // recorded.
    return _win_is_max;
}

bool _BrowserBridge::close_window() {
    auto* w = _active_win.load();
    if (!w) return false;
    w->destroy();
    return true;
}

JsonObject _BrowserBridge::save_download(const std::string& filename, const std::string& data_b64) {
    return _save_download(downloads, filename, data_b64);
}

bool _BrowserBridge::reveal_download(const std::string& filepath) {
    return _reveal_download(downloads, filepath, show, open);
}

JsonObject _BrowserBridge::copy_image(const std::string& data_b64) {
    try {
        // Decoding and encoding again puts PNG on the clipboard whatever format came in, and turns
        // undecodable data into an error answer.
        const auto img = image::Image::decode(base64_decode(data_b64));
        platform::webview::set_clipboard_png(image::encode_png(image::to_rgb8(img, false), 1));
        return JsonObject{{"ok", true}};
    } catch (const std::exception& e) {
        return JsonObject{{"ok", false}, {"error", e.what()}};
    }
}

// The callbacks capture this, so the bridge has to outlive the window that holds them.
platform::webview::BridgeMethods _BrowserBridge::methods() {
    return {
        {"start_drag", [this](const Json&) -> Json { return start_drag(); }},
        {"minimize", [this](const Json&) -> Json { return minimize(); }},
        {"toggle_maximize", [this](const Json&) -> Json { return toggle_maximize(); }},
        {"close_window", [this](const Json&) -> Json { return close_window(); }},
        {"save_download",
         [this](const Json& args) -> Json {
             // The two parameters arrive as one JSON array; a wrong shape is answered with an
             // error object instead of an exception.
             if (!args.is_array() || args.as_array().size() != 2 || !args.as_array()[0].is_string() ||
                 !args.as_array()[1].is_string())
                 return JsonObject{{"ok", false}, {"error", "save_download needs a file name and Base64 data"}};
             return save_download(text_arg(args.as_array()[0]), text_arg(args.as_array()[1]));
         }},
        {"reveal_download", [this](const Json& a) -> Json { return a.is_string() && reveal_download(text_arg(a)); }},
        {"copy_image",
         [this](const Json& a) -> Json {
             if (!a.is_string()) return JsonObject{{"ok", false}, {"error", "copy_image needs Base64 data"}};
             return copy_image(text_arg(a));
         }},
    };
}

}  // namespace velmora::studio_browser
