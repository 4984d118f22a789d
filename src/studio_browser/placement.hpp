// Where the studio window goes when it is restored from its maximised
// state, worked out from the work area, the saved rectangle and the
// pointer: pure functions, so the rules are tested without a display.
#pragma once

#include "platform/webview/webview.hpp"

#include <optional>
#include <utility>

namespace velmora::studio_browser {

using platform::webview::Rect;

// A rectangle is kept for later restores only when it is at least
// 400 wide and 300 high.
bool _worth_saving(const Rect& r);

// The restore rectangle: the saved one as it is, when there is one and the
// restore is not under the cursor; else the standard size (0.84 of the work
// area, width clamped to 960..1360, height to 620..860), centred in the work
// area or, under the cursor, centred on it horizontally with its top 18
// pixels above it, kept inside the work area's left, right and top edges.
Rect _restore_rect(const Rect& work, const std::optional<Rect>& saved, bool center_on_cursor,
                   std::pair<int, int> cursor);

}  // namespace velmora::studio_browser
