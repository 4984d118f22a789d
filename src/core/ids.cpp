/*
 * Turns bytes from OpenSSL's RAND_bytes into text identifiers. random_bytes is the shared source:
 * random_hex and uuid4 pass its output through to_hex, while token_urlsafe packs it into six-bit
 * symbols. If the source fails it throws, so no identifier is built from unfilled bytes.
 */
#include "core/ids.hpp"

#include <climits>
#include <cstdint>
#include <stdexcept>

#include <openssl/rand.h>

namespace velmora {
namespace {

std::string to_hex(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char b : bytes) {
        // A negative char would otherwise give a negative index into HEX.
        const auto u = static_cast<unsigned char>(b);
        out.push_back(HEX[u >> 4]);
        out.push_back(HEX[u & 0x0F]);
    }
    return out;
}

}  // namespace

std::string random_bytes(std::size_t n) {
    // RAND_bytes takes an int count, so larger sizes must stop before the cast.
    if (n > INT_MAX) throw std::length_error("too many random bytes requested");
    std::string out(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("the secure random source failed");
    return out;
}

std::string random_hex(std::size_t digits) {
    // Rounds up for odd counts: 5 digits need 3 bytes, whose 6 digits are cut to 5.
    std::string out = to_hex(random_bytes((digits + 1) / 2));
    out.resize(digits);
    return out;
}

bool is_random_hex(std::string_view text, std::size_t digits) {
    if (text.size() != digits) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string uuid4() {
    std::string b = random_bytes(16);
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);  // variant 10xx (RFC 4122)
    const std::string h = to_hex(b);
    return h.substr(0, 8) + '-' + h.substr(8, 4) + '-' + h.substr(12, 4) + '-' + h.substr(16, 4) + '-' +
           h.substr(20);
}

std::string token_urlsafe(std::size_t nbytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (const unsigned char b : random_bytes(nbytes)) {
        // Bits shifted off the top were already written; at most 12 are pending here.
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += ALPHABET[(acc >> bits) & 0x3f];
        }
    }
    // Pads leftover bits with zeros: the single byte 0xFF gives "_", then 110000, "w".
    if (bits > 0) out += ALPHABET[(acc << (6 - bits)) & 0x3f];
    return out;
}

}  // namespace velmora
