// The live brush: one frame at a time, a newer frame superseding those still
// waiting, and the packing of picture and mask for the engine.
#include "fast/fast_ai.hpp"

#include "comfy/client/client.hpp"
#include "core/py.hpp"
#include "image/image_ops.hpp"
#include "net/loop.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::fast {

namespace {

// A Picture holds either a decoded image or the encoded bytes of one; only the bytes need
// decoding.
image::Image decoded(const Picture& p) {
    if (const auto* img = std::get_if<image::Image>(&p)) return *img;
    return image::Image::decode_view(std::get<std::string>(p));
}

}  // namespace

// LoadImage returns the inverse of alpha as its mask, so the mask is stored inverted here: a white
// brush pixel becomes alpha 0 and arrives in the graph as 1, to be repainted.
std::string _rgba_with_mask(const Picture& image, const Picture& mask) {
    const image::Image rgb = image::to_rgb8(decoded(image), false);
    image::Image grey = image::to_grey8(decoded(mask));
    if (grey.width() != rgb.width() || grey.height() != rgb.height())
        grey = image::resized(grey, rgb.width(), rgb.height(), image::Resample::bilinear);
    return image::encode_png(image::with_inverse_alpha(rgb, grey), 0);
}

asio::awaitable<std::optional<std::string>> FastAI::live(Picture image, Picture mask, std::string prompt,
                                                         double strength, std::int64_t seed) {
    // The number is taken before waiting for the lock, so each waiting frame can see whether a
    // newer one has come. If frame 1 is running while 2 and 3 wait, 2 returns nullopt and 3 is
    // drawn; a frame past this check runs to its end.
    const std::uint64_t mine = ++_live_seq;
    auto hold = co_await _live_lock.scoped_lock();
    if (_live_seq != mine) co_return std::nullopt;
    const Resolution r = co_await _resolve();
    std::string png = co_await net::run_blocking([&] { return _rgba_with_mask(image, mask); });
    const std::string image_name = co_await comfy.upload_image(std::move(png), "live.png", "velmora");
    // The clock starts after packing and upload, so last_live_ms leaves both out.
    const auto t0 = std::chrono::steady_clock::now();
    const auto catalogue = co_await comfy.object_info();
    LiveArgs a;
    // Used only if the engine's catalogue has the node, as a prompt naming an unknown class would
    // be rejected.
    a.gradient = catalogue && catalogue->is_object() && catalogue->get_object().contains("DifferentialDiffusion");
    a.prompt = _positive(*r.preset, prompt);
    a.negative = _negative(*r.preset, "");
    a.strength = std::clamp(strength, 0.05, 1.0);
    a.seed = seed;
    a.image_name = image_name;
    JsonObject hist = co_await comfy.run(live_graph(*r.preset, r.ckpt, r.lora_name, r.extra_lora, r.taesd, a),
                                         std::chrono::seconds(180));
    std::optional<std::string> result = co_await comfy.first_image(std::move(hist));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    last_live_ms = std::int64_t(py_round(ms));
    co_return result;
}

}  // namespace velmora::fast
