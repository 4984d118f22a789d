// Rules every installer download URL must meet, and the file name an
// installer is stored under.
#pragma once

#include <string>
#include <string_view>

namespace velmora::updater {

// Returns the URL stripped of surrounding white space; throws
// UpdateValidationError for the first rule broken: empty, not http(s) or no
// host, user information present, plain http to a host other than loopback,
// a ".." path segment.
std::string validate_download_url(std::string_view url);

// The URL's last path segment when it is a safe name ending in ".exe", else
// "VelmoraStudio-<version>-Update.exe". Never fails.
std::string _safe_installer_filename(std::string_view url, std::string_view version);

}  // namespace velmora::updater
