// Per-user protection of stored secrets (access tokens): AES-256-GCM under a
// key file of mode 0600 kept in the user's configuration folder, outside any
// portable install, so a copied data folder does not carry readable tokens.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::platform {

// Prefix that marks a protected value inside a JSON text.
inline constexpr std::string_view PROTECTED_PREFIX = "velmora-protected:v1:";

// The key file cannot be created, or holds no usable key.
class SecretStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecretStore {
public:
    // `key_file` holds the 32-byte key; created 0600 on first protect().
    explicit SecretStore(std::filesystem::path key_file);
    // The current user's store: VelmoraStudio/secret.key under config_root(),
    // resolved at each call.
    static SecretStore for_current_user();

    const std::filesystem::path& key_file() const { return key_file_; }

    bool is_protected(std::string_view value) const;
    // PROTECTED_PREFIX + base64(nonce | ciphertext | tag), a new nonce each
    // time. Empty stays empty. Throws SecretStoreError.
    std::string protect(std::string_view plain) const;
    // The plain text of a protected value; nullopt when it cannot be opened
    // (another user's key, a moved folder, damaged text). A value without the
    // prefix is returned unchanged. Never creates the key file.
    std::optional<std::string> unprotect(std::string_view value) const;

private:
    std::filesystem::path key_file_;
};

}  // namespace velmora::platform
