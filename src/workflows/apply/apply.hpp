// Value application: a person's values for one run written into a deep copy
// of a workflow's API prompt, following its parameter schema, plus the small
// graph rewrites other subsystems call on a run's graph (tiled VAE decoding,
// quantised loaders, prompt text cleaning).
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::apply {

// The schema or an argument record is malformed (a parameter without key or
// targets, a LoRA strength that is no number, ...). `what()` says which; the
// caller's graph and schema are left as they were.
class ApplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest seed random_seed draws: 2^50.
inline constexpr std::int64_t MAX_SEED = 1125899906842624;
// The largest pixel count that is decoded untiled.
inline constexpr std::int64_t TILED_DECODE_PIXELS = 1100000;

// Uniformly distributed 64-bit words; empty means the process's generator.
using RandomBits = std::function<std::uint64_t()>;

// An integer drawn uniformly from [lo, hi] (by default 1 to MAX_SEED, never
// 0), from the process's one pseudo-random generator unless `bits` is given.
std::int64_t random_seed(std::int64_t lo = 1, std::int64_t hi = MAX_SEED, const RandomBits& bits = {});

// The optional arguments of apply_values; every record is only read.
struct ApplyArgs {
    // Image slot key to the engine's file name of the uploaded picture.
    const JsonObject* images = nullptr;
    // Extra LoRAs {name, strength, enabled} chained in front of the sampler.
    const JsonArray* loras = nullptr;
    // LoRA loader node id to {enabled, name, strength}.
    const JsonObject* lora_overrides = nullptr;
    // Toggle key to state; a missing key takes the unit's default.
    const JsonObject* toggles = nullptr;
    // Image slot key to whether the picture is the starting latent (default true).
    const JsonObject* image_latent = nullptr;
    // Image slot key to whether the loader's mask is the inpainting mask (default false).
    const JsonObject* image_mask = nullptr;
    // Encode pictures at their own size, looking through resize nodes.
    bool exact_size = true;
    // Where drawn seeds come from (tests make them deterministic).
    RandomBits random_bits;
};

struct Applied {
    JsonObject graph;
    // Every parameter's applied value, then denoise, image_latent,
    // exact_size, inpaint, toggles and loras as the run used them.
    JsonObject resolved;
    // A text for each given value that another took the place of (a model
    // that is not among the choices, steps that are no number, a value
    // beyond the limits), in parameter order.
    std::vector<std::string> warnings = {};
};

// The run's graph and resolved values; `prompt`, `schema` and `values` are
// never changed. ApplyError on a malformed schema or argument record.
Applied apply_values(const JsonObject& prompt, const JsonObject& schema, const JsonObject& values,
                     const ApplyArgs& args = {});

// Switches VAEDecode/VAEEncode to their tiled classes when `force`, when the
// pixel count is unknown, or when it exceeds TILED_DECODE_PIXELS.
void tile_vae_decode(JsonObject& p, std::optional<std::int64_t> pixels = std::nullopt, bool force = false,
                     std::int64_t tile_size = 768);

// Matches UNET and CLIP loaders to their file: the quantised loader for a
// ".gguf" file, the engine's own loader for any other.
void _sync_quant_loaders(JsonObject& p);

// One line of prompt text: line breaks, tabs and invisible characters
// cleaned, lines joined with ", " unless the previous one ends in punctuation.
std::string sanitize_prompt_text(std::string_view text);

}  // namespace velmora::apply
