// The API description's schema of the launcher state record, which the state
// route, the launcher's controls and the update channel route answer.
#include "comfy_manager/comfy_manager.hpp"
#include "launcher/routes/routes.hpp"
#include "launcher/telemetry.hpp"
#include "net/route_doc.hpp"
#include "updater/update_manager.hpp"

namespace velmora::launcher {

using namespace net::schema;

namespace {

// Builds the launcher state's schema from the bottom up: small functions describe one event,
// error, generation or engine device, and the last function nests them in the full record. What
// the engine manager already describes is taken from its own status schema, so the two
// descriptions agree. Nothing here reads live state or checks an answer; a changed record needs a
// matching change here.
Json entry_id() {
    return JsonObject{{"type", "string"}, {"pattern", "^[0-9a-f]{10}$"}};
}

Json event_entry_schema() {
    return object({{"id", entry_id(), true},
                   {"ts", number(), true, "seconds since the epoch"},
                   {"kind", str(), true, "what it is about, e.g. \"update\""},
                   {"message", str(), true}});
}

// The source is limited to ERROR_SOURCES. Interface reports are recorded with "ui", so that name
// has to be in the list for the answer to fit its description.
Json error_entry_schema() {
    return object({{"id", entry_id(), true},
                   {"ts", number(), true, "seconds since the epoch"},
                   {"source", one_of(ERROR_SOURCES), true},
                   {"title", str(), true},
                   {"message", str(), true},
                   {"details", str(), true},
                   {"device", str(), true, "where it happened; \"ПК\" for this PC"}});
}

Json generation_entry_schema() {
    // The keys using this are required yet may be null: a job without a known width still sends
    // "width": null, and a client can count on the key being there.
    const Json whole_or_null = nullable(integer());
    return object({{"id", str(), true, "the job's id"},
                   {"created", number(), true, "seconds since the epoch"},
                   {"finished", nullable(number()), true, "seconds since the epoch; null while running"},
                   {"model", str(), true, "the workflow's name"},
                   {"width", whole_or_null, true},
                   {"height", whole_or_null, true},
                   {"steps", whole_or_null, true},
                   {"total", integer(), true, "the job's runs"},
                   {"completed", integer(), true, "the runs that ended"},
                   {"status", str(), true, "the job's status"},
                   {"progress", number(), true, "0..1 over all runs"},
                   {"duration", nullable(number()), true, "seconds the last run took"},
                   {"speed", nullable(str()), true, "e.g. \"3.47 шаг/с\" or \"2.50 с/шаг\""},
                   {"thumb_id", nullable(str()), true, "the first picture's library item or idea id"},
                   {"error", nullable(str()), true}});
}

}  // namespace

Json engine_device_schema() {
    // A list of types lets one field take several forms: 8589934592, "8589934592" and null all
    // fit. A client has to convert the text form itself.
    const Json memory = JsonObject{{"type", JsonArray{"number", "string", "null"}}};
    return object({{"name", str(), true},
                   {"vram_total", memory, true,
                    "bytes, as the engine sends them (a number, or a number as text); null when absent"},
                   {"vram_free", memory, true,
                    "bytes, as the engine sends them (a number, or a number as text); null when absent"}});
}

Json launcher_state_schema() {
    // Fetched once and used twice: whole as "gpu", and field by field inside "engine".
    const Json managed = comfy_manager::status_schema();
    // Looks up one field's schema by name and returns a copy. at() throws for an unknown name, so
    // a field renamed in the manager's schema makes building this one fail instead of leaving a
    // gap.
    const auto from_managed = [&managed](std::string_view name) { return managed.at("properties").at(name); };
    // The `true` after a field's schema marks it as required. In "engine", `online`, `queue` and
    // `devices` are described here, while the state, detail, progress and setup fields come from
    // the manager's schema.
    return object(
        {{"version", str(), true},
         {"lang", str(), true},
         {"uptime_sec", number(), true},
         {"studio_url", str(), true, "the studio's address on this PC"},
         {"server_mode", boolean(), true, "whether browsers may open the studio"},
         {"lan_urls", array(object({{"url", str(), true}, {"adapter", str(), true}})), true,
          "the addresses a device on the local network can open"},
         {"pair_code",
          described(JsonObject{{"type", "string"}, {"pattern", "^[0-9]{6}$"}}, "the pairing code"), true},
         {"booting", boolean(), true},
         {"engine",
          object({{"online", boolean(), true},
                  {"queue", integer(), true, "prompts waiting in the engine"},
                  {"state", from_managed("state"), true},
                  {"detail", from_managed("detail"), true},
                  {"progress", from_managed("progress"), true},
                  {"setup_step", from_managed("setup_step"), true},
                  {"setup_total", from_managed("setup_total"), true},
                  {"setup_speed_mbps", from_managed("setup_speed_mbps"), true},
                  {"devices", array(engine_device_schema()), true}}),
          true},
         {"gpu", described(managed, "the engine manager's status, with the GPU and its profile"), true},
         {"generations", array(generation_entry_schema()), true, "the generation history, newest first"},
         {"events", array(event_entry_schema()), true, "the recent events, newest first"},
         {"errors", array(error_entry_schema()), true, "the error list, newest first"},
         {"updates",
          described(updater::update_status_schema(),
                    "the update status, as GET /api/launcher/updates answers"),
          true}});
}

}  // namespace velmora::launcher
