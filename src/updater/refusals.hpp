// What the update manager refuses to do, answered by the update routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::updater {

inline constexpr net::Refusal NO_UPDATE_TO_DOWNLOAD{409, "No verified update is available to download"};
inline constexpr net::Refusal NO_MANIFEST{409, "No verified update manifest available"};
inline constexpr net::Refusal INSTALLER_MISSING{409, "Downloaded installer file is missing"};
inline constexpr net::Refusal INSTALLER_VANISHED{
    409, "<the system's text when the installer vanished before its start>"};
inline constexpr net::Refusal NO_EXPECTED_SHA{422, "Missing expected SHA-256 for installer"};
inline constexpr net::Refusal SIZE_MISMATCH{422, "Downloaded installer size mismatch"};
inline constexpr net::Refusal SHA_MISMATCH{422, "SHA-256 mismatch: expected <hash>, got <hash>"};
inline constexpr net::Refusal ALREADY_APPLYING{422, "Update is already being applied"};

}  // namespace velmora::updater
