// Manifest parsing and verification under arbitrary input:
//  - the input as a manifest text: signature check, schema check, and the
//    properties that the normalised manifest validates to itself and that the
//    canonical bytes read back as the signed members;
//  - the input as key (32 bytes), signature (64) and message: the verifier
//    must not crash and must agree with OpenSSL, except on the key encodings
//    it refuses on purpose (non-canonical y, negative zero x).
#include "core/json.hpp"
#include "updater/download_url.hpp"
#include "updater/ed25519.hpp"
#include "updater/errors.hpp"
#include "updater/manifest.hpp"
#include "updater/semver.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

using namespace velmora;
using namespace velmora::updater;

namespace {

// RFC 8032 TEST 1's public key: an ordinary key no fuzzed manifest is signed with.
const std::string KEY = [] {
    const char* hex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
    std::string out;
    for (int i = 0; i < 64; i += 2)
        out.push_back(static_cast<char>(std::strtol(std::string(hex + i, 2).c_str(), nullptr, 16)));
    return out;
}();

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

void manifest_text(std::string_view text) {
    Json manifest;
    try {
        manifest = parse(text);
    } catch (const JsonError&) {
        return;
    }
    if (verify_manifest_signature(manifest, KEY)) fail("a fuzzed manifest verified");
    verify_manifest_signature(manifest);
    if (manifest.is_object()) {
        JsonObject signed_part = manifest.as_object();
        erase_key(signed_part, "sig");
        try {
            if (parse(canonical_manifest_bytes(manifest.as_object())) != Json(signed_part))
                fail("canonical bytes");
        } catch (const JsonError&) {
            // a value without a JSON form never reaches the signed bytes
        }
    }
    try {
        const JsonObject normalised = validate_manifest_schema(manifest, std::string("beta"));
        if (validate_manifest_schema(normalised) != normalised) fail("normalisation is not idempotent");
        const Json& update = normalised.at("update");
        _safe_installer_filename(update.at("url").as_string(), normalised.at("version").as_string());
    } catch (const UpdateManifestError&) {
    }
}

void loose_texts(std::string_view text) {
    try {
        _b64url_decode_strict(text);
    } catch (const ValueError&) {
    }
    try {
        validate_download_url(text);
    } catch (const UpdateValidationError&) {
    }
    _safe_installer_filename(text, text);
    try {
        compare_semver(text, "1.0.0-rc.1");
    } catch (const ValueError&) {
    }
}

bool openssl_verifies(std::string_view key, std::string_view sig, std::string_view msg) {
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, k, key.size());
    bool ok = false;
    if (pkey) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
             EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                              reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(pkey);
    }
    ERR_clear_error();
    return ok;
}

void raw_signature(std::string_view data) {
    if (data.size() < 96) return;
    const std::string_view key = data.substr(0, 32), sig = data.substr(32, 64), msg = data.substr(96);
    bool ours = false;
    bool refused_on_purpose = false;
    try {
        const BuiltinEd25519PublicKey public_key(key);
        try {
            public_key.verify(sig, msg);
            ours = true;
        } catch (const InvalidEd25519Signature&) {
        }
    } catch (const ValueError& e) {
        const std::string text = e.what();
        refused_on_purpose = text == "Invalid Ed25519 point: non-canonical y" ||
                             text == "Invalid Ed25519 point: negative zero x";
    }
    if (ours != openssl_verifies(key, sig, msg) && !refused_on_purpose) fail("verdict differs from OpenSSL");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    manifest_text(input);
    loose_texts(input);
    raw_signature(input);
    return 0;
}
