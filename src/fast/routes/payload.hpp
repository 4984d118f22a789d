// The "payload" form fields of the idea and live-brush routes, read as the
// web UI sends them: absent or false-like values take their defaults.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::fast {

struct IdeaPayload {
    Json prompt_value;  // the "prompt" member as sent (null when absent)
    std::string prompt;
    std::string negative;
    std::int64_t width = 512;
    std::int64_t height = 512;
    std::int64_t count = 4;
    double denoise = 0.4;
};

// "" counts as "{}". HttpError 400 "Invalid payload" for a text that is not
// a JSON object or a number that does not read.
IdeaPayload read_idea_payload(std::string_view text);

struct RawSizes {
    std::int64_t w = 0, h = 0, mw = 0, mh = 0;
};

struct LivePayload {
    std::string prompt;
    double strength = 0.65;
    std::int64_t seed = 1;
    std::optional<RawSizes> raw;  // the file parts carry raw pixels
};

// "" and text that is not a JSON object count as "{}". A "raw" object whose
// sizes are missing or unreadable: HttpError 400 "bad raw image: …". A
// strength or seed that does not read: ValueError.
LivePayload read_live_payload(std::string_view text);

}  // namespace velmora::fast
