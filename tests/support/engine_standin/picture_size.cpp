#include "support/engine_standin/picture_size.hpp"

#include "support/engine_standin/png.hpp"
#include "support/engine_standin/prompt_check.hpp"

#include "core/py.hpp"

#include <algorithm>

namespace velmora::standin {

namespace {

// GetImageSize links followed for one side, so a graph whose measured
// picture is sized from its own measurement still ends.
constexpr int MAX_HOPS = 8;

std::uint32_t clamped(std::int64_t v) {
    return std::uint32_t(std::clamp<std::int64_t>(v, 1, MAX_SIZE));
}

// A link [node id, output index] as its two parts.
std::optional<std::pair<std::string, std::int64_t>> link_of(const Json* value) {
    const JsonArray* link = value ? value->if_array() : nullptr;
    if (!link || link->size() != 2 || !(*link)[0].is_string() || !(*link)[1].is_int64()) return std::nullopt;
    return std::pair{std::string((*link)[0].get_string()), (*link)[1].get_int64()};
}

std::optional<PictureSize> size_at(const JsonObject& graph, const std::string& id, const InputPicture& input,
                                   int hops);

// The size of the pictures node `id` outputs: its own, else that of the
// nearest sizing node upstream.
std::optional<PictureSize> picture_size(const JsonObject& graph, const std::string& id, const InputPicture& input,
                                        int hops) {
    if (auto size = size_at(graph, id, input, hops)) return size;
    for (const auto& up : upstream(graph, id))
        if (auto size = size_at(graph, up, input, hops)) return size;
    return std::nullopt;
}

// One side: a number, or GetImageSize's width (output 0) or height (1) of
// the picture it measures; DEFAULT_SIZE otherwise.
std::uint32_t side(const JsonObject& graph, const JsonObject& inputs, std::string_view key, const InputPicture& input,
                   int hops) {
    const Json* value = inputs.if_contains(key);
    if (value && is_number(*value, false)) return clamped(value->is_uint64() ? MAX_SIZE : py_int(*value));
    const auto link = link_of(value);
    if (!link || (link->second != 0 && link->second != 1) || hops >= MAX_HOPS ||
        class_of(graph, link->first) != "GetImageSize")
        return DEFAULT_SIZE;
    const auto image = link_of(inputs_of(graph, link->first).if_contains("image"));
    const auto size = image ? picture_size(graph, image->first, input, hops + 1) : std::nullopt;
    if (!size) return DEFAULT_SIZE;
    return link->second == 0 ? size->first : size->second;
}

std::optional<PictureSize> size_at(const JsonObject& graph, const std::string& id, const InputPicture& input,
                                   int hops) {
    const std::string cls = class_of(graph, id);
    const JsonObject& in = inputs_of(graph, id);
    if (is_empty_latent(cls) || cls == "ImageScale")
        return PictureSize{side(graph, in, "width", input, hops), side(graph, in, "height", input, hops)};
    if (cls == "LoadImage")
        if (const auto data = input(get_str(in, "image")))
            if (const auto size = png_size(*data)) return PictureSize{clamped(size->first), clamped(size->second)};
    return std::nullopt;
}

}  // namespace

bool is_empty_latent(std::string_view class_type) {
    return class_type.starts_with("Empty") && class_type.ends_with("LatentImage");
}

std::optional<PictureSize> own_size(const JsonObject& graph, const std::string& id, const InputPicture& input) {
    return size_at(graph, id, input, 0);
}

}  // namespace velmora::standin
