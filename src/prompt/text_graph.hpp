// Private to the prompt assistant: the instructions, the one engine graph
// every request runs (text encoder -> instruction -> generation -> output),
// the seed, and the reading of the model's answer from the history entry.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::prompt {

extern const std::string_view _ENHANCE_TATTOO_TEMPLATE;
extern const std::string_view _TRANSLATE_PROMPT_TEMPLATE;
extern const std::string_view _DESCRIBE_IMAGE_TEMPLATE;
extern const std::string_view _STYLE_DESC_TEMPLATE;

// What differs between the graphs of assist, streamed assist, description
// and style phrases.
struct TextGraphSpec {
    std::string te;           // the text encoder file, as the engine lists it
    std::string instruction;  // the system prompt
    std::string prompt;       // the user prompt
    std::int64_t max_length = 320;
    // The seed when sampling; none decodes without sampling.
    std::optional<std::int64_t> seed;
    // A LoadImage name: the picture the model looks at (never sampled).
    std::optional<std::string> image;
    // The streaming node's id for its events; none: the engine's own
    // generation node and an output node.
    std::optional<std::string> stream_id;
};

// The API prompt, already matched to a quantised encoder file.
JsonObject build_text_graph(const TextGraphSpec& spec);

// Uniform in 1 .. 2^31 - 1.
std::int64_t draw_seed();

// The first "text" of the entry's outputs (in their order), trimmed, without
// its code-fence lines when it opens with one.
std::string first_text(const JsonObject& hist);
// Trimmed, then double quotes and then single quotes stripped from both
// ends, then trimmed again.
std::string strip_quotes(std::string_view text);
// first_text then strip_quotes: the answer of assist and of the stream.
std::string read_answer(const JsonObject& hist);

}  // namespace velmora::prompt
