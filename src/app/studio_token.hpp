// The studio embed gate's secret: a token made at each server start and
// written to <data folder>/.studio_token, which the studio window reads and
// presents to /studio-shell; that route sets it as the embed cookie.
#pragma once

#include <string>
#include <string_view>

namespace velmora::app {

// The name of the embed cookie.
inline constexpr std::string_view EMBED_COOKIE = "velmora_embedded";

// This process's token: 32 URL-safe base64 characters, the unpadded encoding
// of 24 bytes from the operating system's secure random source. Made once,
// at first use; it never changes while the process runs.
const std::string& _STUDIO_EMBED_TOKEN();

// Writes the token to .studio_token in the data folder of freshly loaded
// settings (parents created, mode 0600 since it is a secret, replacing the
// previous run's file). Any failure is ignored: the token then lives in
// memory only.
void write_studio_token();

// The refusal page of the embed gate, in Russian whatever the language.
extern const std::string_view _EMBED_ONLY_HTML;

}  // namespace velmora::app
