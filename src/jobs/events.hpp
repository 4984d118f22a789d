// The events of generation jobs: a job changed, the engine's connection and
// queue, a live preview, a fast-mode sketch ready.
#pragma once

#include "core/json.hpp"
#include "net/event_doc.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::jobs {

extern const net::EventDoc JOB_EVENT;
extern const net::EventDoc COMFY_EVENT;
extern const net::EventDoc PREVIEW_EVENT;
extern const net::EventDoc IDEA_EVENT;

// {"type": "job", "job"}: `job` is Job::public_().
Json job_event(JsonObject job);
// What the engine's "previews" flag says, in the status and in "comfy".
inline constexpr std::string_view ENGINE_PREVIEWS_DOC =
    "whether the engine sends live previews: only when it was started with --preview-method other than "
    "none (the managed engine is); null while its command line is unknown";

// {"type": "comfy", "online", "queue", "previews"}.
Json comfy_event(bool online, std::int64_t queue, std::optional<bool> previews);
// {"type": "preview", "job_id", "image"}: `image` is a data URL.
Json preview_event(std::string_view job_id, std::string image);
// {"type": "idea", "job_id", "id"}.
Json idea_event(std::string_view job_id, std::string_view idea_id);

}  // namespace velmora::jobs
