// One live-brush frame: picture and mask (picture files or raw pixels), the
// frame run under the brush's lock, the result picture or 204.
#include "fast/routes/routes_internal.hpp"

#include "fast/fast_ai.hpp"
#include "fast/routes/payload.hpp"
#include "fast/routes/refusals.hpp"
#include "image/image_ops.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"

namespace velmora::fast::detail {

// Both file parts are required before anything is decoded. The answer is the finished PNG with its
// timing header, or an empty 204.
RouteResult fast_live(net::Request& req, const FastRoutesDeps& deps) {
    const net::Form form = co_await req.form();
    const net::FormPart* image_part = form.get("image");
    const net::FormPart* mask_part = form.get("mask");
    if (!image_part || !image_part->is_file() || !mask_part || !mask_part->is_file())
        throw net::HttpError(IMAGE_AND_MASK_REQUIRED);
    const net::FormPart* payload_part = form.get("payload");
    const LivePayload p =
        read_live_payload(payload_part && !payload_part->is_file() ? payload_part->text() : "");
    // Copying and unpacking whole pictures is slow enough to belong on a worker. Without "raw" the
    // encoded bytes go on untouched. With it, the picture has three bytes a pixel and the mask
    // one: at 64 by 64 that is 12288 and 4096 bytes. A mismatch reported as ImageError becomes a
    // 400.
    auto [image, mask] = co_await net::run_blocking([&]() -> std::pair<Picture, Picture> {
        std::string image_bytes = image_part->bytes(), mask_bytes = mask_part->bytes();
        if (!p.raw) return {std::move(image_bytes), std::move(mask_bytes)};
        try {
            return {image::from_raw8(image_bytes, p.raw->w, p.raw->h, 3),
                    image::from_raw8(mask_bytes, p.raw->mw, p.raw->mh, 1)};
        } catch (const image::ImageError& e) {
            throw net::HttpError(BAD_RAW_IMAGE, {e.what()});
        }
    });
    std::optional<std::string> result;
    try {
        result = co_await deps.fast.live(std::move(image), std::move(mask), p.prompt, p.strength, p.seed);
    } catch (const FastError& e) {
        throw net::HttpError(e.refusal(), {e.file()});
    }
    // No picture is not an error here: the client just keeps what it shows.
    if (!result) co_return net::Response::empty(204);
    // Read with no wait after the run, since the field is shared and a later frame may overwrite
    // it. An unset or zero value gives an empty header, not "0".
    const auto ms = deps.fast.last_live_ms;
    co_return net::Response::bytes(std::move(*result), "image/png")
        .header("X-Live-Ms", ms && *ms != 0 ? std::to_string(*ms) : std::string());
}

}  // namespace velmora::fast::detail
