// libFuzzer target: multipart/form-data bodies fed in pieces of varying size.
// Any input must end in parts or a MultipartError, never a crash, and the
// parts must account for no more bytes than the body held.
#include "net/multipart.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte picks the piece size, the second the limits.
    const std::size_t piece = 1 + data[0] % 64;
    velmora::net::MultipartLimits limits;
    limits.max_fields = 1 + data[1] % 8;
    limits.max_files = 1 + (data[1] >> 3) % 8;
    limits.max_field_size = 64 + (data[1] % 5) * 256;
    limits.max_part_header_size = 32 + (data[1] % 7) * 64;
    const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

    (void)velmora::net::multipart_boundary(body.substr(0, 120));
    try {
        velmora::net::MultipartParser parser("XyZ", limits, {});
        for (std::size_t i = 0; i < body.size(); i += piece) parser.feed(body.substr(i, piece));
        const auto form = parser.finish();
        std::size_t total = 0;
        for (const auto& p : form.parts()) {
            if (p.size != p.data.size()) std::abort();
            if (!p.is_file() && p.size > limits.max_field_size) std::abort();
            total += p.size;
            (void)form.get(p.name);
            (void)p.text();
        }
        if (total > body.size()) std::abort();
    } catch (const velmora::net::MultipartError&) {
    }
    return 0;
}
