// The script bridge of the studio window: window controls, downloads and
// the clipboard for the tab-shell page.
#pragma once

#include "core/json.hpp"
#include "platform/webview/webview.hpp"
#include "studio_browser/downloads.hpp"

#include <filesystem>

namespace velmora::studio_browser {

class _BrowserBridge {
public:
    // Booleans: the maximised state at the end (start_drag,
    // toggle_maximize); whether it was asked for (minimize, close_window).
    // toggle_maximize lets a failure of the window reach the page.
    bool start_drag();
    bool minimize();
    bool toggle_maximize();
    bool close_window();
    // {"ok", "name", "path", "size"} or {"ok": false, "error"}.
    JsonObject save_download(const std::string& filename, const std::string& data_b64);
    // False for a path outside the Downloads folder or on a failure.
    bool reveal_download(const std::string& filepath);
    // The picture, alpha dropped, on the clipboard: {"ok": true} or
    // {"ok": false, "error"}.
    JsonObject copy_image(const std::string& data_b64);

    // The seven methods for the web-view layer, in this order.
    platform::webview::BridgeMethods methods();

    // Tests point these elsewhere.
    std::filesystem::path downloads = _downloads_dir();
    FileShower show = show_in_file_manager;
    FolderOpener open = open_folder;
};

}  // namespace velmora::studio_browser
