// Helpers the UpdateManager's source files share.
#pragma once

#include "config/settings.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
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

// One re-check of a finished installer: the plan, then what the file showed.
struct InstallerCheck {
    std::optional<std::filesystem::path> path;
    std::int64_t expected_size = 0;
    std::string expected_sha;
    enum class Verdict { ok, missing, size_mismatch, sha256_mismatch } verdict = Verdict::missing;
    std::string actual_sha;
};

// Looks at the file of `check.path`: its presence, size and SHA-256; deletes
// it on a size or digest mismatch. Blocking; touches no manager field.
void inspect_installer(InstallerCheck& check);

}  // namespace velmora::updater::detail
