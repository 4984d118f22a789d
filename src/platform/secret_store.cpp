/*
 * Seals texts with AES-256-GCM under a 32-byte key kept in a file, and opens them again. protect()
 * reads the key file, or creates it on first use, then encrypts and writes the prefix and the
 * base64 text; unprotect() goes the same way backwards and turns a SecretStoreError into nullopt.
 * A store holds just the path: the key is read anew at each call and lives in a Key, which wipes
 * itself.
 */
#include "platform/secret_store.hpp"

#include "core/base64.hpp"
#include "core/ids.hpp"
#include "platform/paths.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

// The sealed layout rests on these three sizes, so changing one makes stored values unreadable. 12
// bytes is the nonce length OpenSSL assumes for GCM, which is why no call below sets it.
constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;

// Key bytes, wiped from memory when no longer needed.
struct Key {
    std::array<unsigned char, KEY_SIZE> bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Moving an array copies it, so the source is wiped at once and one copy of the key remains.
    Key(Key&& other) noexcept : bytes(other.bytes) { OPENSSL_cleanse(other.bytes.data(), KEY_SIZE); }
    ~Key() { OPENSSL_cleanse(bytes.data(), KEY_SIZE); }
};

[[noreturn]] void fail(const std::string& what, const fs::path& file, int err) {
    throw SecretStoreError(what + " " + file.string() + ": " + std::strerror(err));
}

// The key in `file`; nullopt when the file does not exist.
std::optional<Key> read_key(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail("Cannot read key file", file, errno);
    }
    Key key;
    // One byte longer than a key, so that a longer file is noticed: 33 bytes give got == 33 and
    // are refused, where a 32-byte buffer would pass the first 32 off as the key.
    std::array<unsigned char, KEY_SIZE + 1> buffer{};
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got == KEY_SIZE) std::memcpy(key.bytes.data(), buffer.data(), KEY_SIZE);
    // Wiped ahead of the length check, so the throw leaves no key bytes behind either.
    OPENSSL_cleanse(buffer.data(), buffer.size());
    if (got != KEY_SIZE) throw SecretStoreError("Key file " + file.string() + " does not hold a key");
    return key;
}

// Creates the key file with a new random key, unless another process made one
// first: the key is written to a temporary file and linked into place, which
// never replaces an existing key (values protected under it would be lost).
Key create_key(const fs::path& file) {
    const fs::path folder = file.parent_path();
    // create_directories also returns false when the folder is already there; only false together
    // with an error code is a failure.
    if (std::error_code ec; !fs::create_directories(folder, ec) && ec)
        fail("Cannot create folder", folder, ec.value());
    // In the same folder because link() cannot cross file systems; the random part keeps two
    // processes that create a key at once off each other's file.
    const fs::path tmp = folder / ("." + file.filename().string() + "." + random_hex(12) + ".tmp");
    Key key;
    std::string random = random_bytes(KEY_SIZE);
    std::memcpy(key.bytes.data(), random.data(), KEY_SIZE);
    OPENSSL_cleanse(random.data(), random.size());

    // The mode is given at creation, so other users cannot read the file at any moment.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail("Cannot create key file", tmp, errno);
    // The bytes reach the disk before the file gets its final name, so a crash cannot leave a
    // partial key under that name. A short write counts as failure.
    const bool written =
        ::write(fd, key.bytes.data(), KEY_SIZE) == static_cast<ssize_t>(KEY_SIZE) && ::fsync(fd) == 0;
    // Saved at once, since close() and unlink() may overwrite errno.
    const int write_err = errno;
    ::close(fd);
    const int linked = written ? ::link(tmp.c_str(), file.c_str()) : -1;
    const int link_err = errno;
    ::unlink(tmp.c_str());
    if (!written) fail("Cannot write key file", tmp, write_err);
    if (linked != 0) {
        // EEXIST means another process linked its key first: that key is used and the new one
        // dropped, so both seal under the same key.
        if (link_err != EEXIST) fail("Cannot create key file", file, link_err);
        if (auto existing = read_key(file)) return std::move(*existing);
        throw SecretStoreError("Key file " + file.string() + " vanished while it was created");
    }
    // The new name is an entry of the folder, which needs a sync of its own to survive a crash. A
    // failure here is ignored, as the key itself is already written.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return key;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx() {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) throw SecretStoreError("Cannot set up encryption");
    return ctx;
}

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Strict standard base64 with padding; nullopt for anything else.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
    // EVP_DecodeBlock skips blanks around the text, so every character before the padding is
    // checked here; a "=" in the middle fails too.
    for (std::size_t i = 0; i < text.size() - pad; ++i) {
        if (!is_base64_char(text[i])) return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes_of(text),
                                  static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as data: "QQ==" gives n = 3 with pad = 2, so one byte,
    // "A", is kept.
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// Returns nonce, ciphertext and tag in one string. GCM ciphertext is as long as the plain text, so
// 5 bytes become 12 + 5 + 16 = 33. The nonce is drawn anew each time because repeating one under
// the same key breaks GCM.
std::string encrypt(const Key& key, std::string_view plain) {
    const std::string nonce = random_bytes(NONCE_SIZE);
    std::string sealed(NONCE_SIZE + plain.size() + TAG_SIZE, '\0');
    std::memcpy(sealed.data(), nonce.data(), NONCE_SIZE);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    auto ctx = new_ctx();
    int len = 0;
    int final_len = 0;
    const bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), out) == 1 &&
        EVP_EncryptUpdate(ctx.get(), out + NONCE_SIZE, &len, bytes_of(plain),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), out + NONCE_SIZE + len, &final_len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, out + NONCE_SIZE + plain.size()) == 1;
    if (!ok) throw SecretStoreError("Cannot encrypt value");
    return sealed;
}

std::optional<std::string> decrypt(const Key& key, std::string_view sealed) {
    // Keeps the subtraction below from wrapping. Exactly 28 bytes is an empty plain text; 33 bytes
    // give size 5, with the tag at offset 17.
    if (sealed.size() < NONCE_SIZE + TAG_SIZE) return std::nullopt;
    const std::size_t size = sealed.size() - NONCE_SIZE - TAG_SIZE;
    const auto* in = bytes_of(sealed);
    std::array<unsigned char, TAG_SIZE> tag{};
    std::memcpy(tag.data(), in + NONCE_SIZE + size, TAG_SIZE);
    std::string plain(size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    auto ctx = new_ctx();
    int len = 0;
    int final_len = 0;
    const bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), in) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), out, &len, in + NONCE_SIZE, static_cast<int>(size)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), out + len, &final_len) == 1;
    // The tag is compared in the Final call, after Update has already written plain text, so text
    // that fails the check is wiped and not handed out.
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace

SecretStore::SecretStore(fs::path key_file) : key_file_(std::move(key_file)) {}

SecretStore SecretStore::for_current_user() {
    return SecretStore(config_root() / "VelmoraStudio" / "secret.key");
}

bool SecretStore::is_protected(std::string_view value) const {
    return value.starts_with(PROTECTED_PREFIX);
}

std::string SecretStore::protect(std::string_view plain) const {
    if (plain.empty()) return {};
    // Only a missing file leads to create_key(); one that is unreadable or of the wrong length
    // throws from read_key() and is not replaced.
    if (const auto key = read_key(key_file_))
        return std::string(PROTECTED_PREFIX) + base64_encode(encrypt(*key, plain));
    return std::string(PROTECTED_PREFIX) + base64_encode(encrypt(create_key(key_file_), plain));
}

std::optional<std::string> SecretStore::unprotect(std::string_view value) const {
    if (!is_protected(value)) return std::string(value);
    const auto sealed = base64_decode(value.substr(PROTECTED_PREFIX.size()));
    if (!sealed) return std::nullopt;
    try {
        const std::optional<Key> key = read_key(key_file_);
        if (!key) return std::nullopt;
        return decrypt(*key, *sealed);
    } catch (const SecretStoreError&) {
        return std::nullopt;
    }
}

}  // namespace velmora::platform
