// What a web-view window shows and how: plain data, shared by the window
// layer's two halves (the program side and the toolkit module).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace velmora::platform::webview {

// A rectangle of the screen, in pixels.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct WindowOptions {
    std::string title;
    int width = 800, height = 600;
    // The first position; the window manager's choice when absent.
    std::optional<std::pair<int, int>> position;
    int min_width = 0, min_height = 0;
    bool frameless = false;
    std::string background = "#ffffff";
    // One of the two: the page as text, or an address to open.
    std::optional<std::string> html;
    std::optional<std::string> url;
    // Cookies, local storage and cache; created when missing.
    std::filesystem::path profile_dir;
    // Icons of the window, 16 and 48 pixels; none when empty or unreadable.
    std::filesystem::path icon;
};

}  // namespace velmora::platform::webview
