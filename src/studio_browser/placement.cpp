/*
 * Works out the restored window's rectangle from plain numbers. On a 1920 by 1080 work area at 0,0
 * the standard size of 1612 by 907 is clamped to 1360 by 860 and centred at 280,110.
 */
#include "studio_browser/placement.hpp"

#include <algorithm>

namespace velmora::studio_browser {
namespace {

constexpr int CURSOR_OFFSET = 18;

// Division rounded towards minus infinity.
int floor_div2(int n) {
    // For -3 this gives -2, where plain division gives -1.
    return n >= 0 ? n / 2 : -((-n + 1) / 2);
}

}  // namespace

bool _worth_saving(const Rect& r) {
    return r.width >= 400 && r.height >= 300;
}

Rect _restore_rect(const Rect& work, const std::optional<Rect>& saved, bool center_on_cursor,
                   std::pair<int, int> cursor) {
    if (saved && !center_on_cursor) return *saved;
    Rect r;
    r.width = std::clamp(static_cast<int>(work.width * 0.84), 960, 1360);
    r.height = std::clamp(static_cast<int>(work.height * 0.84), 620, 860);
    if (!center_on_cursor) {
        r.x = work.x + floor_div2(work.width - r.width);
        r.y = work.y + floor_div2(work.height - r.height);
        return r;
    }
    // The outer max is applied last, so the left edge wins when the work area is narrower than the
    // window.
    r.x = std::max(std::min(cursor.first - floor_div2(r.width), work.x + work.width - r.width), work.x);
    r.y = std::max(cursor.second - CURSOR_OFFSET, work.y);
    return r;
}

}  // namespace velmora::studio_browser
