/*
 * Encodes through OpenSSL and decodes with a loop of its own, which can skip foreign characters
 * and accept several padded groups in one text.
 */
#include "core/base64.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <stdexcept>

namespace velmora {

std::string base64_encode(std::string_view raw) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends: 5 bytes need 8 + 1. The resize below cuts the NUL off.
    std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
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

std::string base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int held = 0;  // sextets of the current group
    int pads = 0;  // "=" seen after a group's data
    for (const char c : text) {
        if (c == '=') {
            // Padding counts only after two or three data characters.
            if (held >= 2 && ++pads + held == 4) {
                // Two sextets hold 12 bits, of which the low 4 are filler: "TQ==" gives 19 * 64 +
                // 16 = 1232, and 1232 >> 4 is 77, "M". Three hold 18 bits with 2 of filler.
                if (held == 2) out.push_back(char(acc >> 4));
                if (held == 3) {
                    out.push_back(char(acc >> 10));
                    out.push_back(char(acc >> 2));
                }
                acc = 0;
                held = pads = 0;
            }
            continue;
        }
        const int v = sextet(c);
        if (v < 0) continue;
        // Data after a lone "=" cancels that padding, and the group goes on.
        pads = 0;
        acc = (acc << 6) | std::uint32_t(v);
        if (++held == 4) {
            out.push_back(char(acc >> 16));
            out.push_back(char(acc >> 8));
            out.push_back(char(acc));
            acc = 0;
            held = 0;
        }
    }
    // One to three sextets are left over without the padding to close them.
    if (held != 0) throw std::invalid_argument("Incorrect padding");
    return out;
}

}  // namespace velmora
