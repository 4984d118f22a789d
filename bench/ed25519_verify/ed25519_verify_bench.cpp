// Verifications per second of the update-manifest verifier, next to
// OpenSSL's Ed25519 on the same key, signature and message. The signature is
// made once with OpenSSL; every iteration verifies it in full.
#include "updater/ed25519.hpp"
#include "updater/manifest.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <string>

namespace {

// One generated key, message and signature serve all three benchmarks, so they verify identical
// input. They are made on first use, before a timed loop starts. The loops differ in what they
// repeat: the verification alone, the verification with key decoding, or OpenSSL's verification
// with a new digest context each time.
struct Signed {
    EVP_PKEY* key = nullptr;
    std::string public_raw = std::string(32, '\0');
    std::string message = std::string(600, 'm');  // about the size of a canonical manifest
    std::string signature = std::string(64, '\0');

    Signed() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        // `key` is still null here, which makes OpenSSL allocate the key itself.
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        // `len` carries the buffer's capacity in and the written length out, so it is set again
        // before signing.
        std::size_t len = 32;
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(public_raw.data()), &len);
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        len = 64;
        // Ed25519 does its own hashing, so the digest must be null and the message is signed in a
        // single call.
        EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(md, reinterpret_cast<unsigned char*>(signature.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(md);
    }
};

const Signed& fixture() {
    static const Signed s;
    return s;
}

void BM_BuiltinVerify(benchmark::State& state) {
    const Signed& s = fixture();
    // Decoded once outside the loop, so only the verification is timed.
    const velmora::updater::BuiltinEd25519PublicKey key(s.public_raw);
    for (auto _ : state) key.verify(s.signature, s.message);
    // kIsRate divides by the elapsed time: 10000 iterations in 0.5 s show as 20000.
    state.counters["verifications/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuiltinVerify);

// Key decoding included, as verify_manifest_signature does it per call.
void BM_BuiltinDecodeKeyAndVerify(benchmark::State& state) {
    const Signed& s = fixture();
    for (auto _ : state)
        velmora::updater::BuiltinEd25519PublicKey(s.public_raw).verify(s.signature, s.message);
    state.counters["verifications/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuiltinDecodeKeyAndVerify);

void BM_OpenSslVerify(benchmark::State& state) {
    const Signed& s = fixture();
    for (auto _ : state) {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        // Only 1 means success; a bad signature gives 0 and other errors may be negative, so a
        // plain truth test would not do.
        const bool ok =
            EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, s.key) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(s.signature.data()), 64,
                             reinterpret_cast<const unsigned char*>(s.message.data()), s.message.size()) == 1;
        // Freed before the throw below, so a refusal does not leak the context.
        EVP_MD_CTX_free(md);
        if (!ok) throw std::runtime_error("OpenSSL refused its own signature");
    }
    state.counters["verifications/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenSslVerify);

}  // namespace

BENCHMARK_MAIN();
