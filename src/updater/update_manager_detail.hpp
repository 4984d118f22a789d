// Helpers the UpdateManager's source files share.
#pragma once

#include "config/settings.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::updater::detail {

// The configured channel mode, stripped and lower-cased: "auto", "beta" or
// "stable"; "auto" without settings or for any other value.
std::string channel_mode_of(const config::Settings* settings);

// A whole number member (0 when absent or not a whole number; values beyond
// the 64-bit signed range saturate).
std::int64_t count_of(const Json* v);

// A text member, or "" when `obj` is null or the member is absent or not a text.
std::string text_member(const JsonObject* obj, std::string_view key);

}  // namespace velmora::updater::detail
