// A 2048 × 2048 canvas with an inpainting mask composed into the PNG the
// engine reads. The peer is the same work in Pillow (peer.py, run beside it).
#include "image/compose_input.hpp"

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <string>

namespace {

std::string encoded(const vips::VImage& img) {
    void* buf = nullptr;
    std::size_t len = 0;
    img.write_to_buffer(".png", &buf, &len);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

// An RGBA canvas with a gradient and half-transparent strokes, and a grey mask.
std::pair<std::string, std::string> inputs() {
    if (VIPS_INIT("bench")) throw std::runtime_error("vips");
    const vips::VImage x = vips::VImage::xyz(2048, 2048);
    const vips::VImage r = (x[0] / 8).cast(VIPS_FORMAT_UCHAR), g = (x[1] / 8).cast(VIPS_FORMAT_UCHAR);
    const vips::VImage a = ((x[0] + x[1]) / 16).cast(VIPS_FORMAT_UCHAR);
    const vips::VImage canvas = r.bandjoin(g).bandjoin(r).bandjoin(a).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const vips::VImage mask = (x[0] > 1024).ifthenelse(255, 0).cast(VIPS_FORMAT_UCHAR);
    return {encoded(canvas), encoded(mask)};
}

void BM_ComposeInput(benchmark::State& state) {
    static const auto in = inputs();
    for (auto _ : state) benchmark::DoNotOptimize(velmora::image::_compose_input(in.first, in.second));
}
BENCHMARK(BM_ComposeInput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
