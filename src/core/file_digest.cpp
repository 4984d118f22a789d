/*
 * Computes SHA-256 over memory or files through OpenSSL's EVP interface. The hex functions take a
 * fresh context from new_sha256, feed it bytes in order and finish it once in hex_digest;
 * sha256_digest instead hashes in a single call and returns the raw bytes. The file readers hold
 * their descriptor in a UniqueFd and report failed system calls through fail.
 */
#include "core/file_digest.hpp"

#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <vector>

namespace velmora {
namespace {

constexpr std::size_t CHUNK = 1048576;

// Reads errno, so call it right after the failing system call, before anything else can overwrite
// it.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

using Ctx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Ctx new_sha256() {
    Ctx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
    return ctx;
}

// Finalizes the context, which can take no more data afterwards.
std::string hex_digest(EVP_MD_CTX* ctx) {
    unsigned char digest[32];
    EVP_DigestFinal_ex(ctx, digest, nullptr);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : digest) {
        out += HEX[b >> 4];
        out += HEX[b & 15];
    }
    return out;
}

UniqueFd open_file(const std::filesystem::path& path) {
    const int raw_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw_fd < 0) fail("cannot open file", path);
    return UniqueFd{raw_fd};
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    const auto ctx = new_sha256();
    if (EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
    return hex_digest(ctx.get());
}

std::string sha256_digest(std::string_view bytes) {
    unsigned char digest[32];
    if (EVP_Digest(bytes.data(), bytes.size(), digest, nullptr, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string sha256_file(const std::filesystem::path& path) {
    const UniqueFd fd = open_file(path);
    const auto ctx = new_sha256();
    std::vector<unsigned char> buf(CHUNK);
    while (true) {
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        // A signal interrupted the read before any data arrived, so nothing was consumed and it is
        // simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot read file", path);
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    }
    return hex_digest(ctx.get());
}

std::string sha256_file_slices(const std::filesystem::path& path,
                               const std::vector<std::pair<std::uint64_t, std::uint64_t>>& slices) {
    const UniqueFd fd = open_file(path);
    const auto ctx = new_sha256();
    std::vector<unsigned char> buf(CHUNK);
    // The pair is copied, so offset and left can advance without changing the caller's list. For
    // (10, 1500000), a full first read takes 1048576 bytes at 10, and the next asks for 451424 at
    // 1048586. A slice of length zero adds nothing.
    for (auto [offset, left] : slices) {
        while (left > 0) {
            const ssize_t n =
                ::pread(fd.get(), buf.data(), std::min<std::uint64_t>(left, buf.size()), off_t(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail("cannot read file", path);
            if (n == 0) {
                // Reaching the end of the file sets no errno, so one is supplied for fail to
                // report.
                errno = EIO;
                fail("file ended early", path);
            }
            EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
            offset += std::uint64_t(n);
            left -= std::uint64_t(n);
        }
    }
    return hex_digest(ctx.get());
}

}  // namespace velmora
