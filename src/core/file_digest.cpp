#include "core/file_digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <vector>

namespace velmora {
namespace {

constexpr std::size_t CHUNK = 1048576;

struct Fd {
    int fd;
    ~Fd() { ::close(fd); }
};

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

std::string hex_of(const unsigned char (&digest)[32]) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : digest) {
        out += HEX[b >> 4];
        out += HEX[b & 15];
    }
    return out;
}

}  // namespace

std::string sha256_file(const std::filesystem::path& path) {
    const int raw_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw_fd < 0) fail("cannot open file", path);
    const Fd fd{raw_fd};
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
    std::vector<unsigned char> buf(CHUNK);
    while (true) {
        const ssize_t n = ::read(fd.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot read file", path);
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[32];
    EVP_DigestFinal_ex(ctx.get(), digest, nullptr);
    return hex_of(digest);
}

std::string sha256_hex(std::string_view data) {
    unsigned char digest[32];
    if (EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
    return hex_of(digest);
}

}  // namespace velmora
