// The picture a description reads, and the description itself.
#include "prompt/prompt.hpp"

#include "comfy/client/client.hpp"
#include "core/ids.hpp"
#include "image/image_ops.hpp"
#include "prompt/text_graph.hpp"
#include "workflows/apply/apply.hpp"

namespace velmora::prompt {

namespace {
constexpr int DESCRIBE_BOX = 1024;
constexpr int DESCRIBE_QUALITY = 92;
}  // namespace

// Transparency is flattened before encoding because JPEG has no alpha channel. Shrinking to the
// box keeps the sides' ratio: 4096 × 2048 becomes 1024 × 512.
std::string _prepare_describe_jpeg(std::string raw_bytes) {
    // Decoding takes the first frame and applies the EXIF orientation.
    const image::Image picture = image::flattened_on_white(image::Image::decode(std::move(raw_bytes)));
    return image::encode_jpeg(image::shrunk_within(picture, DESCRIBE_BOX), DESCRIBE_QUALITY);
}

// deps and te are references held across the suspensions, so the caller must keep both alive until
// the result is there; jpeg is owned by the coroutine.
boost::asio::awaitable<std::string> describe_picture(const PromptDeps& deps, const std::string& te,
                                                     std::string jpeg) {
    // The random part keeps descriptions running at the same time from sharing an upload name.
    const std::string name = co_await deps.comfy.upload_image(
        std::move(jpeg), "describe_" + random_hex(10) + ".jpg", "velmora_describe");
    TextGraphSpec spec;
    spec.te = te;
    spec.instruction = _DESCRIBE_IMAGE_TEMPLATE;
    spec.prompt = "Describe this image as a clean generation prompt.";
    spec.max_length = 260;
    spec.image = name;
    const JsonObject hist = co_await deps.comfy.run(build_text_graph(spec), deps.limits.describe);
    co_return apply::sanitize_prompt_text(read_answer(hist));
}

}  // namespace velmora::prompt
