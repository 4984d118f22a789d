#include "core/base64.hpp"

#include "core/py.hpp"

#include <openssl/evp.h>

#include <cstdint>

namespace velmora {

std::string base64_encode(std::string_view raw) {
    std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

namespace {

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_decode_lenient(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    std::size_t quad = 0, pads = 0;
    for (char c : text) {
        if (c == '=') {
            if (quad >= 2) ++pads;
            continue;
        }
        const int v = sextet(c);
        if (v < 0) continue;
        if (pads > 0) break;  // data after the padding ends the text
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++quad == 4) {
            out += static_cast<char>(acc >> 16);
            out += static_cast<char>((acc >> 8) & 0xff);
            out += static_cast<char>(acc & 0xff);
            quad = 0;
            acc = 0;
        }
    }
    if (quad == 1) throw ValueError("Invalid base64-encoded string");
    if (quad > 0 && quad + pads < 4) throw ValueError("Incorrect padding");
    if (quad == 2) out += static_cast<char>(acc >> 4);
    if (quad == 3) {
        out += static_cast<char>(acc >> 10);
        out += static_cast<char>((acc >> 2) & 0xff);
    }
    return out;
}

}  // namespace velmora
