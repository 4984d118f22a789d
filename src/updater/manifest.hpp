// The signed update manifest: the bytes that are signed, the signature check,
// and the schema check that returns the normalised manifest.
#pragma once

#include "core/json.hpp"
#include "updater/ed25519.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::updater {

// The manifest without its top-level "sig", written with sorted keys, no
// white space and non-ASCII kept, in UTF-8 (Python's json.dumps with
// sort_keys=True, separators=(",", ":"), ensure_ascii=False).
std::string canonical_manifest_bytes(const JsonObject& manifest);

// Base64url without padding. Throws ValueError("invalid_base64url") for an
// empty text or one with any other character, and ValueError for a length
// that cannot be decoded. Unused low bits of the last character are ignored.
std::string _b64url_decode_strict(std::string_view s);

// True when "sig" is a valid Ed25519 signature of the canonical bytes under
// the key (nothing: the build's key). Never throws for a bad manifest,
// signature or key.
bool verify_manifest_signature(const Json& manifest, const PublicKeyInput& public_key = {});

// The normalised manifest (a new object); throws UpdateManifestError for the
// first rule broken. `expected_channel` of nullopt or "" checks no channel.
JsonObject validate_manifest_schema(const Json& manifest,
                                    const std::optional<std::string>& expected_channel = {});

// How a message shows a value: Python's repr, "None" for a missing one.
std::string _quoted(const Json* value);

}  // namespace velmora::updater
