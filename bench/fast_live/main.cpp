// One 512 x 512 raw live-brush frame on the server side: packing, upload to
// the stand-in engine, graph, run and result fetch (the stand-in's steps take
// no time), as the median of many frames; then the packing alone beside
// Pillow's. Run: bench_fast_live [frames, default 200]
#include "comfy/client/client.hpp"
#include "core/log.hpp"
#include "fast/fast_ai.hpp"
#include "image/image_ops.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "support/engine_standin/engine_standin.hpp"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace velmora;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // With 200 samples this is index 100, the upper of the two middle values. At least one sample
    // is needed.
    return v[v.size() / 2];
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    set_stderr_logging(false);
    std::string rgb(512 * 512 * 3, '\0'), grey(512 * 512, '\0');
    // A fixed pattern gives each run the same input: at i = 37 the byte is 259 % 256 = 3.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = char((i * 7) % 256);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = char((i * 3) % 256);

    boost::asio::io_context io;
    net::HttpClient http(io.get_executor());
    standin::Script script = standin::Script::defaults();
    script.models["loras"] = JsonArray{"Hyper-SD15-2steps-lora.safetensors"};
    script.models["vae_approx"] = JsonArray{"taesd_decoder.safetensors", "taesd_encoder.safetensors"};
    // The catalogue is built from script.models, so the model lists above have to be filled in
    // first.
    script.catalogue = standin::default_catalogue(script.models);
    script.steps = 0;
    standin::EngineStandin engine(io.get_executor(), std::nullopt, script);
    engine.start();
    comfy::ComfyClient client(http, io.get_executor(), engine.url());
    fast::FastAI fast(client, http, io.get_executor(), [](Json) {});
    std::vector<double> frame_ms, pack_ms, upload_ms;
    // Packed once outside the timed loops, so that the upload loop measures no packing.
    const std::string packed =
        fast::_rgba_with_mask(image::from_raw8(rgb, 512, 512, 3), image::from_raw8(grey, 512, 512, 1));
    net::run_awaitable(io, [&]() -> boost::asio::awaitable<void> {
        client.start();
        while (!client.online()) co_await net::sleep_for(std::chrono::milliseconds(5));
        // Five extra frames run first: with 200 asked for, i goes from 0 to 204 and the frames 5
        // to 204 are kept.
        for (int i = 0; i < frames + 5; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            // Both pictures in one trip to the worker pool, as the route reads them.
            auto [image, mask] = co_await net::run_blocking([&] {
                return std::pair{image::from_raw8(rgb, 512, 512, 3), image::from_raw8(grey, 512, 512, 1)};
            });
            // The pictures are moved away here, which is why each round makes new ones. The last
            // argument differs in every frame.
            const auto out = co_await fast.live(std::move(image), std::move(mask), "ink", 0.65, i + 1);
            // A frame without a result ends the program, so a failed frame cannot lower the
            // median.
            if (!out) std::abort();
            if (i >= 5) frame_ms.push_back(ms_since(t0));  // the first frames warm the caches
        }
        for (int i = 0; i < frames; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            co_await client.upload_image(packed, "live.png", "velmora");
            upload_ms.push_back(ms_since(t0));
        }
        co_await client.stop();
        co_await engine.stop();
    }());
    for (int i = 0; i < frames; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string png =
            fast::_rgba_with_mask(image::from_raw8(rgb, 512, 512, 3), image::from_raw8(grey, 512, 512, 1));
        pack_ms.push_back(ms_since(t0));
    }
    std::printf("frame, server side (median of %d): %.3f ms\n", frames, median(frame_ms));
    std::printf("  of which the upload alone (median): %.3f ms\n", median(upload_ms));
    std::printf("packing alone, image layer (median): %.3f ms\n", median(pack_ms));
    std::fflush(stdout);
    // PILLOW_PACK has to expand to a string literal, since it is joined with its neighbours at
    // compile time.
    const std::string pillow = "/usr/bin/python3 " PILLOW_PACK " " + std::to_string(frames);
    std::printf("packing alone, Pillow (median): ");
    // The child process writes to the same output directly; without this flush its number could
    // appear before the label.
    std::fflush(stdout);
    if (std::system((pillow + " | tr -d '\\n'; echo ' ms'").c_str()) != 0) std::printf("unavailable\n");
    return 0;
}
