// Version order (SemVer 2.0.0 precedence with a few tolerances), the update
// channel a check asks for, and the update server's base address.
#pragma once

#include "core/py.hpp"
#include "core/version.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::updater {

// One pre-release identifier: kind 0 is numeric (value = its digits without
// leading zeros), kind 1 alphanumeric (value = the text). Numeric values are
// digit strings, so no width limits them.
struct PrereleaseId {
    int kind;
    std::string value;
    bool operator==(const PrereleaseId&) const = default;
};

// major, minor and patch as digit strings without leading zeros ("0" for zero).
struct SemVer {
    std::string major, minor, patch;
    std::vector<PrereleaseId> prerelease;
    bool operator==(const SemVer&) const = default;
};

// Throws ValueError: "Invalid SemVer string: '<ver>'" or
// "Empty prerelease identifier in '<ver>'" (the text as given, unstripped).
SemVer parse_semver(std::string_view ver);

// -1, 0 or 1; parse errors pass through.
int compare_semver(std::string_view a, std::string_view b);
bool is_newer_version(std::string_view candidate, std::string_view current);
bool is_version_below(std::string_view current, std::string_view min_required);

// VELMORA_UPDATE_URL (read at every call, stripped) or the built-in default,
// without trailing "/".
std::string resolve_update_url();

// "beta" or "stable" for a channel mode ("auto", "beta", "stable" or any
// other word; nullopt counts as "auto"). Never fails.
std::string resolve_update_channel(const std::optional<std::string>& configured_channel = std::nullopt,
                                   std::string_view current_version = __version__);

// The built-in update server address used when VELMORA_UPDATE_URL is not set.
inline constexpr std::string_view DEFAULT_UPDATE_URL = "https://updates.velmora.studio";

}  // namespace velmora::updater
