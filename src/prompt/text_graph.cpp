/*
 * Builds the node graph that has a text model write or describe a prompt, and reads the answer
 * back out of the history entry. build_text_graph numbers the nodes in chain order and links them
 * by id, while generation_inputs fills in the generation node, so the two must agree on the ids.
 * The spec's optional fields steer both: a stream id picks the node type and its input names, a
 * seed turns sampling on, and a picture adds a node.
 */
#include "prompt/text_graph.hpp"

#include "core/py.hpp"
#include "core/text.hpp"
#include "workflows/apply/apply.hpp"

#include <random>
#include <vector>

namespace velmora::prompt {

// A hex escape takes in every hex digit that follows it, so the space after \x94 has to stay:
// without it the "d" of "do" would join the escape.
const std::string_view _ENHANCE_TATTOO_TEMPLATE =
    "You are an expert tattoo artist and prompt engineer. Rewrite the user's idea into a vivid, rich English "
    "prompt (2-3 sentences) for generating a tattoo design. 1. Strictly preserve the exact subjects from the "
    "user's request \xE2\x80\x94 do not invent unrelated objects or characters. 2. Strictly follow the exact "
    "style and color palette requested by the user; never replace the requested style or force monochrome "
    "unless the user asked for it. 3. Describe the authentic artistic qualities appropriate to that style: "
    "linework, shading, color or tonal transitions, textures, composition, and contrast, presented as a "
    "clean "
    "tattoo illustration on a plain neutral background. Return ONLY the final English prompt, with no "
    "explanations or quotation marks.";

const std::string_view _TRANSLATE_PROMPT_TEMPLATE =
    "Translate the user's image generation prompt into natural, accurate English. Preserve artistic terms, "
    "style keywords, LoRA trigger words, and commas. Output ONLY the translated English prompt, with no "
    "explanations, quotes, or extra commentary.";

const std::string_view _DESCRIBE_IMAGE_TEMPLATE =
    "Describe this image as a concise, vivid English image-generation prompt (subject, composition, artistic "
    "style, lighting, colors, key details). Output ONLY the prompt as a single clean paragraph without "
    "markdown, quotes, or commentary.";

const std::string_view _STYLE_DESC_TEMPLATE =
    "Describe ONLY the artistic style, medium, linework, shading technique, color palette, and texture of "
    "this image in 10 to 18 English words. NEVER mention any subjects, objects, people, animals, plants, "
    "symbols, or text shown. Output ONLY a short comma-separated style phrase without quotes, periods, or "
    "commentary.";

namespace {

// The sampling values the model runs with whenever it samples.
constexpr double TEMPERATURE = 0.7;
constexpr std::int64_t TOP_K = 50;
constexpr double TOP_P = 0.92;
constexpr double MIN_P = 0.05;
constexpr double REPETITION_PENALTY = 1.06;

// An input wired to another node is a pair of node id and output index: link("2") gives ["2", 0].
Json link(std::string_view node) {
    return JsonArray{Json(node), Json(0)};
}

JsonObject node(std::string_view cls, JsonObject inputs) {
    JsonObject n;
    n["class_type"] = cls;
    n["inputs"] = std::move(inputs);
    return n;
}

// The two generation nodes name their inputs differently. The streaming one gets every sampling
// value under a flat name, with do_sample telling whether to sample and seed 0 as filler; the
// other gets the dotted sampling_mode names, and only when there is a seed.
JsonObject generation_inputs(const TextGraphSpec& spec, std::string_view instruction_node) {
    JsonObject in;
    in["clip"] = link("clip");
    in["prompt"] = spec.prompt;
    if (spec.stream_id) {
        in["system_prompt"] = link(instruction_node);
        in["max_length"] = spec.max_length;
        in["do_sample"] = spec.seed.has_value();
        in["temperature"] = TEMPERATURE;
        in["top_k"] = TOP_K;
        in["top_p"] = TOP_P;
        in["min_p"] = MIN_P;
        in["repetition_penalty"] = REPETITION_PENALTY;
        in["seed"] = spec.seed.value_or(0);
        in["stream_id"] = *spec.stream_id;
        return in;
    }
    in["max_length"] = spec.max_length;
    if (spec.image) {
        in["sampling_mode"] = "off";
        // Relies on build_text_graph giving LoadImage the first number it hands out.
        in["image"] = link("2");
        in["system_prompt"] = link(instruction_node);
        return in;
    }
    in["system_prompt"] = link(instruction_node);
    in["sampling_mode"] = spec.seed ? "on" : "off";
    if (spec.seed) {
        in["sampling_mode.temperature"] = TEMPERATURE;
        in["sampling_mode.top_k"] = TOP_K;
        in["sampling_mode.top_p"] = TOP_P;
        in["sampling_mode.min_p"] = MIN_P;
        in["sampling_mode.repetition_penalty"] = REPETITION_PENALTY;
        in["sampling_mode.presence_penalty"] = 0.0;
        in["sampling_mode.seed"] = *spec.seed;
    }
    return in;
}

}  // namespace

JsonObject build_text_graph(const TextGraphSpec& spec) {
    JsonObject g;
    g["clip"] =
        node("CLIPLoader", JsonObject{{"clip_name", spec.te}, {"type", "krea2"}, {"device", "default"}});
    // With a picture, LoadImage takes id "2" and the chain moves up by one.
    int next = 2;
    if (spec.image) g[std::to_string(next++)] = node("LoadImage", JsonObject{{"image", *spec.image}});
    // With a picture the instruction is "3", generation "4" and the preview "5"; without one they
    // are "2", "3" and "4".
    const std::string instruction = std::to_string(next++);
    g[instruction] = node("PrimitiveStringMultiline", JsonObject{{"value", spec.instruction}});
    const std::string generation = std::to_string(next++);
    g[generation] = node(spec.stream_id ? "VelmoraTextGenerateStream" : "TextGenerate",
                         generation_inputs(spec, instruction));
    if (!spec.stream_id)
        g[std::to_string(next)] = node("PreviewAny", JsonObject{{"source", link(generation)}});
    apply::_sync_quant_loaders(g);
    return g;
}

// Each thread owns a generator, seeded once on its first draw, so no lock is needed. The range
// starts at 1, so a drawn seed never equals the 0 that generation_inputs sends when not sampling.
std::int64_t draw_seed() {
    thread_local std::mt19937_64 gen{std::random_device{}()};
    return std::uniform_int_distribution<std::int64_t>(1, 2147483647)(gen);
}

// Outputs without a non-empty "text" list are passed over, and only the first element of the first
// such list counts. When none is found the result is empty.
std::string first_text(const JsonObject& hist) {
    std::string text;
    const Json* outputs = hist.if_contains("outputs");
    if (outputs && outputs->is_object())
        for (const auto& [id, out] : outputs->get_object()) {
            const JsonObject* o = out.if_object();
            const Json* texts = o ? o->if_contains("text") : nullptr;
            if (!texts || !texts->is_array() || texts->get_array().empty()) continue;
            text = py_str(texts->get_array().front());
            break;
        }
    text = py_strip(text);
    if (!text.starts_with("```")) return text;
    std::vector<std::string> kept;
    // Whole fence lines go, so a language tag after the opening backticks goes too: "```text", "a
    // cat", "```" leaves "a cat".
    for (auto& line : py_splitlines(text))
        if (!py_strip(line).starts_with("```")) kept.push_back(std::move(line));
    return py_strip(join(kept, "\n"));
}

// The order shows when quotes are nested: "'a cat'" in double quotes outside loses both pairs,
// because the double ones come off first.
std::string strip_quotes(std::string_view text) {
    return py_strip(py_strip_chars(py_strip_chars(py_strip(text), "\""), "'"));
}

std::string read_answer(const JsonObject& hist) {
    return strip_quotes(first_text(hist));
}

}  // namespace velmora::prompt
