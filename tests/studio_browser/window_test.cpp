// The studio window on a display of its own: its first placement on the
// work area, maximising and restoring through the bridge, a restore under
// the pointer, and the clipboard read back by xclip.
#include "core/base64.hpp"
#include "image/image_decode.hpp"
#include "image/image_ops.hpp"
#include "studio_browser/bridge.hpp"
#include "studio_browser/window_state.hpp"
#include "support/test_env.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace velmora::studio_browser {
namespace {

namespace wv = platform::webview;
using velmora::testing::TempDir;

// Waits until the window stands at `r`; the window system applies a move
// in its own time.
::testing::AssertionResult placed_at(wv::Window& w, const Rect& r) {
    std::optional<Rect> now;
    for (int i = 0; i < 200; ++i) {
        if ((now = w.frame_rect()) == r) return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!now) return ::testing::AssertionFailure() << "no window";
    return ::testing::AssertionFailure() << "at " << now->x << "," << now->y << " " << now->width << "x" << now->height;
}

std::string png_with_alpha() {
    const auto rgb = image::from_raw8(std::string(2 * 2 * 3, '\x80'), 2, 2, 3);
    const auto mask = image::from_raw8(std::string(2 * 2, '\x40'), 2, 2, 1);
    return image::encode_png(image::with_inverse_alpha(rgb, mask), 1);
}

TEST(StudioWindow, PlacementAndClipboard) {
    velmora::testing::Xvfb display;
    TempDir home;
    wv::init("Velmora.Studio");
    const Rect work = wv::primary_work_area().value();
    EXPECT_EQ(work, (Rect{0, 0, 1280, 800}));

    wv::WindowOptions o;
    o.title = _WIN_TITLE;
    o.url = "about:blank";
    o.position = std::pair{work.x, work.y};
    o.width = work.width;
    o.height = work.height;
    o.min_width = 960;
    o.min_height = 620;
    o.frameless = true;
    o.profile_dir = home.path() / "webview_studio";
    _BrowserBridge bridge;
    wv::Window w(std::move(o), bridge.methods());
    _active_win = &w;
    _win_is_max = true;
    std::atomic<bool> shown{false};
    w.on_shown([&shown] {
        _apply_native_window_chrome();
        shown = true;
    });

    std::thread driver([&] {
        for (int i = 0; i < 3000 && !shown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(placed_at(w, work));
        // The first restore has no saved rectangle: the standard size, centred.
        EXPECT_FALSE(bridge.toggle_maximize());
        const Rect centred{102, 64, 1075, 672};
        EXPECT_TRUE(placed_at(w, centred));
        EXPECT_TRUE(bridge.toggle_maximize());
        EXPECT_TRUE(placed_at(w, work));
        EXPECT_EQ(saved_rect(), centred);
        // A drag from the maximised window restores it under the pointer.
        ASSERT_EQ(std::system("xdotool mousemove 1200 400"), 0);
        EXPECT_FALSE(bridge.start_drag());
        EXPECT_TRUE(placed_at(w, Rect{205, 382, 1075, 672}));
        EXPECT_EQ(saved_rect(), centred);

        EXPECT_TRUE(bridge.copy_image(base64_encode(png_with_alpha())).at("ok").as_bool());
        const auto out = home.path() / "clip.png";
        ASSERT_EQ(std::system(("xclip -o -selection clipboard -t image/png > '" + out.string() + "'").c_str()), 0);
        const auto copied = image::Image::decode(velmora::testing::read_file(out));
        EXPECT_EQ(copied.width(), 2);
        EXPECT_FALSE(copied.has_alpha());
        const JsonObject bad = bridge.copy_image(base64_encode("not a picture"));
        EXPECT_FALSE(bad.at("ok").as_bool());
        EXPECT_FALSE(bad.at("error").as_string().empty());

        EXPECT_TRUE(bridge.close_window());
    });
    w.run();
    driver.join();
    _active_win = nullptr;
}

}  // namespace
}  // namespace velmora::studio_browser
