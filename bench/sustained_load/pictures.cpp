/*
 * Draws the benchmark's PNG files in memory with libvips. make_pictures starts the library, has
 * png render each picture from gradients, waves and noise, and returns the encoded bytes as plain
 * strings that outlive the library's shutdown.
 */
#include "pictures.hpp"

#include <vips/vips8>

#include <cstdlib>
#include <stdexcept>

namespace velmora::bench {

namespace {

std::string png(int width, int height, double phase) {
    using vips::VImage;
    const VImage xy = VImage::xyz(width, height);
    const VImage x = xy[0], y = xy[1];
    const VImage r = x * (200.0 / width) + (y * 0.013 + phase).sin() * 30 + 20;
    const VImage g = y * (180.0 / height) + (x * 0.021 + phase).cos() * 40 + 30;
    const VImage b = (x + y) * (120.0 / (width + height)) + 40 + phase * 10;
    const VImage noise =
        VImage::gaussnoise(width, height, VImage::option()->set("sigma", 5.0)->set("mean", 0.0));
    // The one noise band is added to all three colours. The cast clips to 0..255, which matters
    // for late pictures: at phase 10.8 blue can reach 120 + 40 + 108 = 268.
    const VImage img = (r.bandjoin(g).bandjoin(b) + noise)
                           .cast(VIPS_FORMAT_UCHAR)
                           .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    void* buf = nullptr;
    std::size_t len = 0;
    img.write_to_buffer(".png", &buf, &len, VImage::option()->set("compression", 4));
    std::string out(static_cast<const char*>(buf), len);
    // libvips allocates the buffer with GLib, so it is copied and then released with g_free.
    g_free(buf);
    return out;
}

}  // namespace

Pictures make_pictures() {
    if (VIPS_INIT("bench_sustained_load") != 0) throw std::runtime_error("libvips did not start");
    Pictures p;
    const int sides[][2] = {{768, 768}, {1024, 1024}, {1216, 832}, {1536, 1536}, {2048, 2048}, {1024, 1536}};
    double phase = 0;
    for (const auto& s : sides)
        for (int copy = 0; copy < 2; ++copy) p.uploads.push_back(png(s[0], s[1], phase += 0.7));
    for (int i = 0; i < 8; ++i) p.tiles.push_back(png(256, 256, phase += 0.3));
    p.canvas = png(512, 512, phase);
    // libvips must not be started again after this, so make_pictures can run once per process.
    vips_shutdown();
    return p;
}

}  // namespace velmora::bench
