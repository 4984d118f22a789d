#pragma once
// A generated-looking picture for the benchmarks: smooth colour fields with
// fine noise, which compress about as badly as real diffusion output.
#include "image/image_vips.hpp"

#include <glib.h>

#include <cstddef>
#include <string>

namespace velmora::bench {

inline std::string noisy_png(int side) {
    using vips::VImage;
    image::detail::ensure_vips();
    const VImage xy = VImage::xyz(side, side);
    const VImage x = xy[0], y = xy[1];
    const VImage r = (x * 0.11 + (y * 0.013).sin() * 40 + 60);
    const VImage g = (y * 0.09 + (x * 0.021).cos() * 50 + 40);
    const VImage b = ((x + y) * 0.05 + 30);
    const VImage noise = VImage::gaussnoise(side, side, VImage::option()->set("sigma", 6.0)->set("mean", 0.0));
    const VImage img = (r.bandjoin(g).bandjoin(b) + noise)
                           .cast(VIPS_FORMAT_UCHAR)
                           .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    void* buf = nullptr;
    std::size_t len = 0;
    img.write_to_buffer(".png", &buf, &len, VImage::option()->set("compression", 4));
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

}  // namespace velmora::bench
