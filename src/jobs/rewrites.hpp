// Two rewrites of a built-in preset's run graph: the chosen SD 1.5
// embeddings put into the prompt texts, and a partial denoise run as the
// last steps of the whole schedule. Both change their arguments in place.
#pragma once

#include "core/json.hpp"

#include <string>
#include <vector>

namespace velmora::jobs {

// What _sd15_negative reads of the settings and the engine.
struct EmbeddingChoice {
    std::vector<std::string> negative;   // chosen negative embedding ids
    std::vector<std::string> positive;   // chosen positive embedding ids
    std::vector<std::string> installed;  // embedding names the engine reports
};

// Negative words before the "neg" text, positive words after the "pos" text
// (both CLIPTextEncode nodes), each only once; records the word lists as
// "negative_embeddings" / "positive_embeddings".
void _sd15_negative(JsonObject& api, JsonObject& resolved, const EmbeddingChoice& choice);

// Every KSampler with integer steps and 0 < denoise < 0.999 becomes a
// KSamplerAdvanced that runs the last round(steps × denoise) steps (halves
// to even, within 1..steps); "executed_steps" records the count. A
// qualifying sampler without model, positive, negative or latent_image
// throws std::invalid_argument.
void _invoke_steps(JsonObject& api, JsonObject& resolved);

}  // namespace velmora::jobs
