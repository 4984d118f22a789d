// The pixels an X display shows, read back from its root window: what a
// window really drew, the toolkit theme's parts included; and the WCAG
// measures of how two colours read against each other. Xlib stays in the
// source file, away from the tests' own names.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velmora::launcher::testing {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

inline std::string hex(Rgb c) {
    char s[8];
    std::snprintf(s, sizeof s, "#%02x%02x%02x", c.r, c.g, c.b);
    return s;
}

// WCAG relative luminance and contrast ratio (1 to 21).
inline double luminance(Rgb c) {
    const auto linear = [](std::uint8_t v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}
inline double contrast(Rgb a, Rgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Capture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;  // row by row
    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    bool operator==(const Capture&) const = default;
};

// The rectangle (x, y, width, height) of the screen of $DISPLAY. Throws
// std::runtime_error when the display cannot be opened or read.
Capture capture_screen(int x, int y, int width, int height);

}  // namespace velmora::launcher::testing
