// The engine graphs of fast mode: a sketch (text to image, or image to image
// from an uploaded frame) and one live-brush frame (image to image inside the
// brush mask). Plain functions; every call returns a new API prompt whose
// nodes have fixed ids.
#pragma once

#include "core/json.hpp"
#include "fast/model_set.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace velmora::fast {

// A style LoRA: its file name as the engine lists it and its strength.
using ExtraLora = std::optional<std::pair<std::string, double>>;

// The graph with the model chain, and the model, clip and VAE links.
std::tuple<JsonObject, Json, Json, Json> _model_nodes(const Preset& preset, const std::string& ckpt,
                                                      const std::optional<std::string>& lora_name,
                                                      const ExtraLora& extra_lora, bool taesd);

// Adds the sampling nodes to `g`; returns the link "sample" slot 0.
Json _sample(JsonObject& g, const Preset& preset, const Json& model, const Json& pos, const Json& neg,
             const Json& latent, std::int64_t steps, std::int64_t seed, double denoise);

// The step count for a share `v` below 1 re-noised by a non-turbo preset:
// the larger of `s` and s / max(v, floor), rounded half to even.
std::int64_t _raised_steps(std::int64_t s, double v, double floor);

struct SketchArgs {
    std::string prompt;
    std::string negative;
    int width = 512;
    int height = 512;
    std::int64_t seed = 1;
    bool save = true;
    std::optional<std::string> image_name;  // none or empty: text to image
    double denoise = 1.0;
};

Json sketch_graph(const Preset& preset, const std::string& ckpt, const std::optional<std::string>& lora_name,
                  const ExtraLora& extra_lora, bool taesd, const SketchArgs& args);

struct LiveArgs {
    std::string prompt;
    std::string image_name;  // the uploaded frame; its alpha carries the mask
    std::int64_t seed = 1;
    double strength = 0.65;
    bool gradient = false;  // through DifferentialDiffusion
    std::string negative;
};

Json live_graph(const Preset& preset, const std::string& ckpt, const std::optional<std::string>& lora_name,
                const ExtraLora& extra_lora, bool taesd, const LiveArgs& args);

}  // namespace velmora::fast
