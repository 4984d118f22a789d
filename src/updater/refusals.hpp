// What the update manager refuses to do, answered by the update routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::updater {

// The download route answers a ValueError from start_download with this refusal and the error's
// own words.
VELMORA_REFUSAL(NO_UPDATE_TO_DOWNLOAD, 409, "No verified update is available to download");
VELMORA_REFUSAL(NO_MANIFEST, 409, "No verified update manifest available");
VELMORA_REFUSAL(INSTALLER_MISSING, 409, "Downloaded installer file is missing");
// The bracketed text describes the message; the apply route supplies the text of the system error
// it caught.
VELMORA_REFUSAL(INSTALLER_VANISHED, 409, "<the system's text when the installer vanished before its start>");
VELMORA_REFUSAL(NO_EXPECTED_SHA, 422, "Missing expected SHA-256 for installer");
VELMORA_REFUSAL(SIZE_MISMATCH, 422, "Downloaded installer size mismatch");
VELMORA_REFUSAL(SHA_MISMATCH, 422, "SHA-256 mismatch: expected <hash>, got <hash>");
VELMORA_REFUSAL(ALREADY_APPLYING, 422, "Update is already being applied");

}  // namespace velmora::updater
