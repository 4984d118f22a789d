// Test-side Ed25519 keys made and used through OpenSSL: the verifier under
// test never signs, so the tests sign with OpenSSL and also ask it for its
// own verdict.
#pragma once

#include "core/json.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace velmora::updater::testing {

std::string unhex(std::string_view hex);
std::string hex(std::string_view bytes);
std::string b64url(std::string_view bytes);

class TestSigner {
public:
    // A fresh random key pair.
    TestSigner();
    // The key pair of a 32-byte seed (the RFC 8032 secret key).
    explicit TestSigner(std::string_view seed);

    const std::string& public_raw() const { return public_; }
    std::string sign(std::string_view message) const;

private:
    std::shared_ptr<void> key_;
    std::string public_;
};

// OpenSSL's own verdict; false also when it refuses the key.
bool openssl_verifies(std::string_view public_raw, std::string_view signature, std::string_view message);

// Sets "sig" to the signature of the manifest's canonical bytes.
void sign_manifest(JsonObject& manifest, const TestSigner& signer);

}  // namespace velmora::updater::testing
