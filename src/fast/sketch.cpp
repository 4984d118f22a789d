// Idea plans and the warm-up sketch.
#include "fast/engine_facts.hpp"
#include "fast/fast_ai.hpp"

#include "comfy/client/client.hpp"
#include "core/ids.hpp"
#include "core/py.hpp"

#include <algorithm>
#include <random>

namespace velmora::fast {

namespace {

// A seed from 1 to 2^50, both included.
std::int64_t draw_seed() {
    // One generator per thread, so drawing needs no lock.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    return std::uniform_int_distribution<std::int64_t>(1, std::int64_t(1) << 50)(gen);
}

}  // namespace

// Resolves the model files once, uploads the frame if it will be used, and builds one graph per
// idea. A missing model throws before anything is uploaded.
asio::awaitable<IdeaPlan> FastAI::idea_plan(std::string prompt, std::string negative, std::int64_t width,
                                            std::int64_t height, std::int64_t count, double denoise,
                                            std::optional<std::string> image) {
    const Resolution r = co_await _resolve();
    const Preset& preset = *r.preset;
    const JsonObject tier = tier_for(first_vram(comfy.system()));
    // A turbo preset stays at 512 whatever the graphics memory. The square of the side is the
    // pixel budget, 262144 for 512; the requested width and height are fitted to it.
    const std::int64_t side = preset.turbo ? 512 : tier.at("sketch").as_int64();
    const auto [w, h] = snap_size(double(width), double(height), side * side);
    std::optional<std::string> image_name;
    // From 0.999 up nothing of the frame would remain, so it is not uploaded and the sketch starts
    // from the prompt alone.
    if (image && denoise < 0.999) {
        // Each request uploads its frame under a name of its own, so that
        // overlapping requests never run on each other's frame.
        image_name = co_await comfy.upload_image(std::move(*image), "idea_source_" + random_hex(10) + ".png",
                                                 "velmora");
    }
    IdeaPlan plan;
    // Keeps the plan from being empty, which fast_idea relies on: -3 gives 1 and 20 gives 8.
    const std::int64_t n = std::clamp<std::int64_t>(count, 1, 8);
    for (std::int64_t i = 0; i < n; ++i) {
        SketchArgs a;
        a.seed = draw_seed();
        a.negative = _negative(preset, negative);
        a.prompt = _positive(preset, prompt);
        a.width = w;
        a.height = h;
        a.save = false;
        a.image_name = image_name;
        a.denoise = denoise;
        plan.runs.push_back({sketch_graph(preset, r.ckpt, r.lora_name, r.extra_lora, r.taesd, a), a.seed});
    }
    plan.width = w;
    plan.height = h;
    plan.preset = std::string(preset.name);
    // Reports what happened: with no frame in use the share is 1.0, even if 0.4 was asked for.
    plan.denoise = image_name ? denoise : 1.0;
    co_return plan;
}

asio::awaitable<double> FastAI::warmup() {
    const Resolution r = co_await _resolve();
    // Started after the files are resolved, so asking for the model lists does not count. The
    // steady clock is not moved by changes of the system time.
    const auto t0 = std::chrono::steady_clock::now();
    SketchArgs a;
    a.prompt = "warm up";
    a.width = 256;
    a.height = 256;
    a.seed = 1;
    a.save = false;
    // The long limit leaves room for loading the models from disk, which this small sketch is
    // there to trigger.
    co_await comfy.run(sketch_graph(*r.preset, r.ckpt, r.lora_name, r.extra_lora, r.taesd, a),
                       std::chrono::seconds(600));
    co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace velmora::fast
