// Per-user protection of stored secrets (access tokens): AES-256-GCM under a
// key file of mode 0600 kept in the user's configuration folder, outside any
// portable install, so a copied data folder does not carry readable tokens.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// Prefix that marks a protected value inside a JSON text.
inline constexpr std::string_view PROTECTED_PREFIX = "velmora-protected:v1:";

class SecretStore {
public:
    // `key_file` holds the 32-byte key; created 0600 on first protect().
    explicit SecretStore(std::filesystem::path key_file);
    // The default store of the current user ($XDG_CONFIG_HOME or ~/.config).
    static SecretStore for_current_user();

    bool is_protected(std::string_view value) const;
    // PROTECTED_PREFIX + base64(nonce | ciphertext | tag). Empty stays empty.
    std::string protect(std::string_view plain) const;
    // The plain text of a protected value; nullopt when it cannot be opened
    // (another user's key, a moved folder, damaged text). A value without the
    // prefix is returned unchanged.
    std::optional<std::string> unprotect(std::string_view value) const;

private:
    std::filesystem::path key_file_;
};

}  // namespace velmora::platform
