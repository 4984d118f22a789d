// The one event of the LoRA dataset, "lora", in these kinds:
//   "settings"         the settings changed: all of them;
//   "images"           pictures were added or changed (a caption written by
//                      the page, an agent or a task; a clean-up or its undo):
//                      their records; a new id goes at the end of the set;
//   "removed"          pictures were removed (one, or all when emptied): ids;
//   "caption", "clean" a task's progress: done of total, the picture being
//                      worked on, its state and the last error.
#pragma once

#include "core/json.hpp"
#include "net/event_doc.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::lora {

extern const net::EventDoc LORA_EVENT;

// The schemas of a picture's record, of the settings and of the whole
// dataset record (GET /api/lora).
Json image_schema();
Json settings_schema();
Json dataset_schema();

// {"type": "lora", "kind": "settings", "settings"}.
Json settings_event(JsonObject settings);
// {"type": "lora", "kind": "images", "images"}.
Json images_event(JsonArray images);
// {"type": "lora", "kind": "removed", "ids"}.
Json removed_event(JsonArray ids);

// A task's progress.
struct TaskProgress {
    std::string kind;   // "caption" or "clean"
    std::string state;  // "running", "done", "failed" or "cancelled"
    std::size_t done = 0;
    std::size_t total = 0;
    std::optional<std::string> current;  // the picture being worked on
    std::optional<std::string> error;    // the last picture's failure, or the task's
};
// {"type": "lora", "kind", "state", "done", "total", "current", "error"}.
Json task_event(const TaskProgress& p);
JsonObject task_record(const TaskProgress& p);
Json task_schema();

}  // namespace velmora::lora
