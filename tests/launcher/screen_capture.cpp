/*
 * Opens the X display, has the server copy a rectangle of the root window into an image, and turns
 * its pixels into 8-bit RGB triples row by row. Display and image each sit in a smart pointer, so
 * a throw part-way still releases what was opened.
 */
#include "screen_capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <memory>
#include <stdexcept>

namespace velmora::launcher::testing {
namespace {

// One 8-bit channel of a pixel value, by the image's mask of it.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    // A visual without channel masks yields 0 here, which also keeps the division below from
    // dividing by zero.
    if (mask == 0) return 0;
    const unsigned long value = (pixel & mask) >> std::countr_zero(mask);
    // The largest value the mask can hold, so a narrow channel stretches to 0..255: with mask
    // 0xf800 a full 31 gives 31 * 255 / 31 = 255, and 15 gives 123.
    const unsigned long top = mask >> std::countr_zero(mask);
    return static_cast<std::uint8_t>(value * 255 / top);
}

}  // namespace

Capture capture_screen(int x, int y, int width, int height) {
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) throw std::runtime_error("no X display to capture");
    // XDestroyImage is a macro: it cannot be named as a function.
    const auto destroy = [](XImage* i) { XDestroyImage(i); };
    // Declared after the display, so it is destroyed first, while the connection is still open.
    const std::unique_ptr<XImage, decltype(destroy)> image(
        XGetImage(display.get(), DefaultRootWindow(display.get()), x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap),
        destroy);
    if (!image) throw std::runtime_error("the screen could not be read");
    Capture out{width, height, {}};
    out.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            const unsigned long p = XGetPixel(image.get(), col, row);
            out.pixels.push_back(
                {channel(p, image->red_mask), channel(p, image->green_mask), channel(p, image->blue_mask)});
        }
    return out;
}

}  // namespace velmora::launcher::testing
