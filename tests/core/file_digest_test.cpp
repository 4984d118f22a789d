// The one SHA-256 of the program: of bytes, of empty and multi-chunk files, errors.
#include "core/file_digest.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>

namespace velmora {
namespace {

class FileDigest : public ::testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "velmora_digest";
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path write(const std::string& name, const std::string& content) {
        const auto path = dir / name;
        // The stream is a temporary that ends with this statement, so the content is flushed and
        // closed before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

TEST_F(FileDigest, OfEmptyAndLargeFiles) {
    EXPECT_EQ(sha256_file(write("empty", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // One and a half MiB plus 7 bytes, 1572871 in all, so reading in chunks of a power of two ends
    // with a partial one.
    std::string big(1048576 + 1048576 / 2 + 7, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    unsigned char digest[32];
    // Hashes the whole buffer in one call, which gives an expected value that doesn't depend on
    // how the file is read.
    EVP_Digest(big.data(), big.size(), digest, nullptr, EVP_sha256(), nullptr);
    std::string expected;
    for (const unsigned char b : digest) {
        static constexpr char HEX[] = "0123456789abcdef";
        expected += HEX[b >> 4];
        expected += HEX[b & 15];
    }
    EXPECT_EQ(sha256_file(write("big", big)), expected);
}

TEST(Digest, OfBytesAsHexAndRaw) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string hex;
    for (const char c : sha256_digest("abc")) {
        static constexpr char HEX[] = "0123456789abcdef";
        hex += HEX[static_cast<unsigned char>(c) >> 4];
        // A plain char may be signed; without the cast, bytes from 0x80 up would give a negative
        // index.
        hex += HEX[static_cast<unsigned char>(c) & 15];
    }
    EXPECT_EQ(hex, sha256_hex("abc"));
}

TEST_F(FileDigest, ErrorsReachTheCaller) {
    EXPECT_THROW(sha256_file(dir / "missing"), std::filesystem::filesystem_error);
    // On Linux a folder can be opened for reading and fails only when read, so errors after the
    // opening must be reported too.
    EXPECT_THROW(sha256_file(dir), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace velmora
