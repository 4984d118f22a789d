/*
 * Makes Ed25519 keys, signs messages and manifests with them, and checks signatures, all through
 * OpenSSL, with small converters between bytes and text. Both constructors hand the key to a
 * shared owner and then export its raw public half once. Signing a manifest chains three steps:
 * its canonical bytes, the signature over them, and the base64url text stored in it. Trouble while
 * making a key or signing throws, whereas verification answers false.
 */
#include "updater/test_signer.hpp"

#include "updater/manifest.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace velmora::updater::testing {
namespace {

// Only a typed view of the key: the shared pointer keeps the ownership. Storing it as void keeps
// OpenSSL's types out of the header.
EVP_PKEY* pkey(const std::shared_ptr<void>& p) {
    return static_cast<EVP_PKEY*>(p.get());
}

// Takes over the key and turns a null one into an exception, so callers can pass an OpenSSL result
// straight in. Copies of a signer share the key, and the last one frees it.
std::shared_ptr<void> own(EVP_PKEY* key) {
    if (!key) throw std::runtime_error("OpenSSL could not make the Ed25519 key");
    return {key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); }};
}

std::string raw_public(EVP_PKEY* key) {
    // A raw Ed25519 public key is always 32 bytes. OpenSSL reads len as the room available.
    std::string out(32, '\0');
    std::size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &len) != 1) {
        throw std::runtime_error("OpenSSL could not export the public key");
    }
    return out;
}

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string unhex(std::string_view h) {
    std::string out;
    // Written as i + 1 < size so that an empty text can't wrap around. An odd last digit is
    // dropped: "abc" gives the single byte 0xab.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string hex(std::string_view b) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (const char ch : b) {
        // The cast comes before the shift because a byte above 0x7f may be negative as a char and
        // would index outside the table.
        out += HEX[static_cast<unsigned char>(ch) >> 4];
        out += HEX[static_cast<unsigned char>(ch) & 15];
    }
    return out;
}

std::string b64url(std::string_view b) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char ch : b) {
        // Fewer than six bits are left over from earlier bytes, so the bits pushed off the top of
        // acc have already been written out.
        acc = (acc << 8) | static_cast<unsigned char>(ch);
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += ALPHABET[(acc >> bits) & 63];
        }
    }
    // The last bits are padded with zeros on the right and no '=' is added. For the byte 0xff the
    // loop writes '_' and leaves two bits, which become 48, so the result is "_w".
    if (bits > 0) out += ALPHABET[(acc << (6 - bits)) & 63];
    return out;
}

TestSigner::TestSigner() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    // If any step fails, key stays null and own throws below. The context is released before that,
    // so it doesn't leak.
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1) EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    key_ = own(key);
    public_ = raw_public(key);
}

TestSigner::TestSigner(std::string_view seed) {
    // OpenSSL returns null for a seed that isn't 32 bytes long, which own turns into an exception.
    key_ = own(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), seed.size()));
    public_ = raw_public(pkey(key_));
}

std::string TestSigner::sign(std::string_view message) const {
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 does its own hashing, and the message must be given in
    // one call.
    const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey(key_)) == 1 &&
                    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, bytes(message),
                                   message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("OpenSSL could not sign");
    return sig;
}

bool openssl_verifies(std::string_view public_raw, std::string_view signature, std::string_view message) {
    EVP_PKEY* key =
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(public_raw), public_raw.size());
    if (!key) {
        ERR_clear_error();
        return false;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestVerify(ctx, bytes(signature), signature.size(), bytes(message), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    ERR_clear_error();  // a refused signature leaves its reason on the error queue
    return ok;
}

void sign_manifest(JsonObject& manifest, const TestSigner& signer) {
    // The right side is evaluated first, so a manifest without "sig" doesn't have the key yet
    // while its bytes are made.
    manifest["sig"] = b64url(signer.sign(canonical_manifest_bytes(manifest)));
}

}  // namespace velmora::updater::testing
