/*
 * Describes the LoRA dataset as JSON schemas and builds the messages that tell of its changes. The
 * schemas nest: the dataset's holds those of the settings, a picture and a task, and the event
 * reuses the first two. The builders take the type from LORA_EVENT, so a message and its
 * description share one name. Nothing here checks a record against its schema; the two are kept
 * alike by hand.
 */
#include "lora/events.hpp"

#include "lora/lora_dataset.hpp"

namespace velmora::lora {

using namespace net::schema;

// The same keys are written by prepare and found_record in the dataset store; a key added to a
// picture's record there belongs here too.
Json image_schema() {
    return object(
        {{"id", str(), true, "the picture's id"},
         {"file", str(), true, "its file in the dataset's images folder"},
         {"width", integer(), true},
         {"height", integer(), true},
         {"caption", str(), true, "its caption; empty when it has none"},
         {"source", str(), true, "\"upload\", or \"library:<id>\" for a picture of the library"},
         {"added", number(), true, "when it was added, in seconds since the epoch"},
         {"cleaned", boolean(), true, "whether a clean-up replaced it"},
         {"original",
          nullable(object({{"file", str(), true}, {"width", integer(), true}, {"height", integer(), true}})),
          true, "the picture before its clean-up, which an undo brings back; null when not cleaned"}});
}

// Mirrors task_record key by key. current and error are null rather than left out when there is
// nothing to tell.
Json task_schema() {
    return object({{"kind", one_of({"caption", "clean"}), true},
                   {"state", one_of({"running", "done", "failed", "cancelled"}), true},
                   {"done", integer(), true, "pictures finished, with or without success"},
                   {"total", integer(), true},
                   {"current", nullable(str()), true, "the picture being worked on"},
                   {"error", nullable(str()), true, "the last failure: one picture's, or the whole task's"}});
}

// export_file is worked out when the settings are read and is not stored; the other keys are those
// of default_settings.
Json settings_schema() {
    return object(
        {{"name", str(), true, "the dataset's name"},
         {"trigger", str(), true, "the trigger word every caption begins with"},
         {"class_word", str(), true, "the class word (\"woman\", \"dog\", \"style\")"},
         {"family", str(), true, "the base model family the LoRA is trained for (GET /api/lora/models)"},
         {"caption_style", one_of({"sentences", "tags"}), true, "plain sentences, or comma-separated tags"},
         {"caption_template", str(), true,
          "further rules for the captions, given to the caption models and the agents"},
         {"export_file", str(), true,
          "the export's file name: the name, else the trigger and class words, made safe for every file "
          "system (not a setting: it follows them)"}});
}

// damaged has the shape of the object LoraDataset::recover fills. It tells of the present start
// only, so it is null again after a restart that reads dataset.json without trouble.
Json dataset_schema() {
    const Json limits = object({{"images", integer(), true, "most pictures in the set"},
                                {"image_bytes", integer(), true, "largest picture file taken in"},
                                {"caption_chars", integer(), true, "longest caption, in characters"}});
    return object(
        {{"settings", settings_schema(), true},
         {"images", array(image_schema()), true, "the pictures in their order"},
         {"limits", limits, true},
         {"tasks", array(task_schema()), true, "the caption and clean-up tasks of this run of the server"},
         {"damaged",
          nullable(object({{"kept_as", str(), true, "the name the damaged file was given beside the new one"},
                           {"at", number(), true, "when, in seconds since the epoch"},
                           {"reason", str(), true, "what was wrong with it"}})),
          true,
          "set when this start found dataset.json damaged: it was kept aside and the pictures taken in "
          "again without captions"}});
}

// One event serves five kinds, so kind alone is marked true and the remaining fields depend on it:
// a settings event carries settings, a caption event state, done, total, current and error.
const net::EventDoc LORA_EVENT{
    "lora", [] {
        return net::EventSchema{
            "The LoRA dataset changed, or one of its tasks moved on",
            {{"kind", one_of({"settings", "images", "removed", "caption", "clean"}), true,
              "settings: all the settings; images: pictures added or changed; removed: ids of pictures "
              "removed; caption, clean: a task's progress"},
             {"settings", settings_schema(), false, "kind settings"},
             {"images", array(image_schema()), false,
              "kind images: the pictures added or changed (a caption written by the page, an agent or a "
              "task, "
              "a clean-up or its undo); an id the page does not hold yet goes at the end of the set"},
             {"ids", array(str()), false, "kind removed: the ids of the pictures removed"},
             {"state", one_of({"running", "done", "failed", "cancelled"}), false},
             {"done", integer(), false},
             {"total", integer(), false},
             {"current", nullable(str()), false, "the picture being worked on"},
             {"error", nullable(str()), false, "the last failure"}}};
    }};

Json settings_event(JsonObject settings) {
    return JsonObject{{"type", LORA_EVENT.type}, {"kind", "settings"}, {"settings", std::move(settings)}};
}

Json removed_event(JsonArray ids) {
    return JsonObject{{"type", LORA_EVENT.type}, {"kind", "removed"}, {"ids", std::move(ids)}};
}

// Takes whole records, as add and set_captions return them; a single record, such as that of
// replace_cleaned, has to be put into an array first.
Json images_event(JsonArray images) {
    return JsonObject{{"type", LORA_EVENT.type}, {"kind", "images"}, {"images", std::move(images)}};
}

JsonObject task_record(const TaskProgress& p) {
    JsonObject out;
    out["kind"] = p.kind;
    out["state"] = p.state;
    out["done"] = static_cast<std::int64_t>(p.done);
    out["total"] = static_cast<std::int64_t>(p.total);
    out["current"] = p.current ? Json(*p.current) : Json(nullptr);
    out["error"] = p.error ? Json(*p.error) : Json(nullptr);
    return out;
}

// The task's record with a type added. Progress of 3 out of 10 captions gives kind caption, state
// running, done 3, total 10. task_record has no key named type, so the loop cannot overwrite the
// one set here.
Json task_event(const TaskProgress& p) {
    JsonObject out;
    out["type"] = LORA_EVENT.type;
    for (auto& [key, value] : task_record(p)) out[key] = value;
    return out;
}

}  // namespace velmora::lora
