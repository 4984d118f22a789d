#include "app/asyncapi.hpp"

#include "app/events.hpp"
#include "app/ws_route.hpp"
#include "downloads/download.hpp"
#include "library/item_schema.hpp"
#include "net/route_doc.hpp"
#include "pairing/pairing.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {
namespace {

using namespace net::schema;
using net::Field;

// One message of the channel: its "type", a line on what it means, and its
// members after "type", in the order they are sent.
struct Message {
    std::string_view type;
    std::string_view summary;
    std::vector<Field> members;
};

const Json& answer_of(const net::Router& r, std::string_view route_name) {
    for (const net::Route& route : r.routes())
        if (route.options.name == route_name && route.options.doc.answer) return *route.options.doc.answer;
    throw std::logic_error("the event description needs the declared answer of route " +
                           std::string(route_name));
}

const Json& property(const Json& object_schema, std::string_view name) {
    return object_schema.at("properties").at(name);
}

Json ipad_sync_members_schema() {
    return object({{"online", boolean(), true, "a client that is not on this PC is connected"},
                   {"projects", array(str()), true,
                    "the distinct projects those clients reported, in code-point order"}});
}

std::vector<Message> server_messages(const net::Router& r) {
    const Json status = answer_of(r, "status");
    const Json job = answer_of(r, "cancel_job");
    const Json update_status = answer_of(r, "launcher_updates_status");
    const Json fast_downloads = property(answer_of(r, "fast_status"), "downloads");
    const Json origin = described(str(), "the origin the request that caused it gave; may be empty");
    return {
        {"hello",
         "The greeting, always a client's first message: the studio's status, the jobs and the tablet-sync "
         "state",
         {{"status", status, true, "what GET /api/status answers"},
          {"jobs", array(job), true, "every job the studio keeps, newest first"},
          {"ipadSync", ipad_sync_members_schema(), true}}},
        {"ipad-sync",
         "The tablet-sync state, sent to everyone when a client on another device connects, changes project "
         "or "
         "goes",
         {{"online", property(ipad_sync_members_schema(), "online"), true},
          {"projects", property(ipad_sync_members_schema(), "projects"), true}}},
        {"job", "A job changed: its queue position, progress, results or end", {{"job", job, true}}},
        {"comfy",
         "The engine's connection state and queue length",
         {{"online", boolean(), true}, {"queue", integer(), true, "runs waiting or running on the engine"}}},
        {"preview",
         "A live preview of a running job, at most one per job every 0.12 s; dropped first when a client "
         "lags",
         {{"job_id", str(), true},
          {"image", str(), true,
           "the picture as a data URL (\"data:image/jpeg;base64,...\"); the channel sends no binary "
           "frames"}}},
        {"idea",
         "A fast-mode sketch is ready in the ideas folder",
         {{"job_id", str(), true}, {"id", str(), true, "the idea id: 12 lowercase hexadecimal digits"}}},
        {"item", "A picture was added to the library", {{"item", library::item_schema(), true}}},
        {"item_updated",
         "A library item changed (favourite, mask)",
         {{"item", library::item_schema(), true}}},
        {"item_deleted", "A library item was deleted", {{"id", str(), true, "the item id"}}},
        {"models",
         "The model index was rescanned or a model file deleted",
         {{"count", integer(), true, "the number of indexed files"}}},
        {"model_download",
         "Progress of the model download queue",
         {{"downloads", downloads::queue_schema(), true},
          {"final", boolean(), true, "true once the queue has run empty"}}},
        {"comfy-setup",
         "The engine this studio installs and runs itself changed state",
         {{"state",
           one_of({"idle", "downloading", "extracting", "configuring", "starting", "warming", "running",
                   "stopped", "error", "restarting"}),
           true},
          {"detail", str(), true, "what it is doing, for people"},
          {"progress", number(), false, "0..1, rounded to 3 places; only while it is known"}}},
        {"fast_download",
         "Progress of fast mode's model installation",
         {{"downloads", fast_downloads, true},
          {"final", boolean(), true, "true only for the event that ends an installation"}}},
        {"shared-doc",
         "A shared document was saved or restored",
         {{"mode", str(), true, "the document name"},
          {"rev", integer(), true, "its new revision"},
          {"origin", origin, true}}},
        {"shared-state",
         "The shared settings record was written",
         {{"rev", integer(), true, "its new revision"},
          {"state", map_of(any()), true, "the record as written"},
          {"origin", origin, true}}},
        {"project-3d",
         "A project's 3D scene state changed",
         {{"id", str(), true, "the project id"},
          {"scene3d", map_of(any()), true, "the scene state as stored after the change"},
          {"origin", origin, true}}},
        {"project-open",
         "A project was marked as opened",
         {{"id", str(), true, "the project id"}, {"origin", origin, true}}},
        {"update", "The update status changed", {{"update", update_status, true}}},
        {"velmora:freeze",
         "The studio is about to stop for an update: pages stop sending",
         {{"reason", one_of({"update"}), true}}},
    };
}

std::vector<Message> client_messages() {
    return {{"client-project",
             "The project this page has open; only other devices' reports change the tablet-sync state",
             {{"projectId", nullable(str()), false, "absent, null, not a text or blank: no project"}}}};
}

// Component keys allow no colon.
std::string key_of(std::string_view type) {
    std::string key(type);
    for (char& c : key)
        if (c == ':') c = '_';
    return key;
}

Json payload(const Message& m) {
    JsonObject properties{{"type", JsonObject{{"type", "string"}, {"const", m.type}}}};
    JsonArray required{"type"};
    for (const Field& f : m.members) {
        properties[f.name] = field_schema(f);
        if (f.required) required.emplace_back(f.name);
    }
    return JsonObject{{"type", "object"},
                      {"properties", std::move(properties)},
                      {"required", std::move(required)},
                      {"additionalProperties", false}};
}

// Who may connect and what the connection carries, from the rules the route
// and the hub apply.
std::string connection_rules() {
    return "Every page keeps this WebSocket open. All messages are JSON objects in text frames, each "
           "naming its kind in \"type\".\n\n"
           "Who may connect:\n"
           "- The handshake passes the request guard's Host rule: the Host header names this PC by a "
           "loopback name or one of its LAN addresses, else the answer is 403 {\"detail\": \"Forbidden "
           "host\"}.\n"
           "- It passes the Origin rule: an Origin, when sent, is http or https and names the host that Host "
           "names (ports are not compared), else 403 {\"detail\": \"Forbidden origin\"}.\n"
           "- The client is on this PC, or a device paired through POST /api/pair whose cookie " +
           std::string(pairing::COOKIE) +
           " carries its token. Any other client is closed at once with close code " +
           std::to_string(CLOSE_NOT_PAIRED) +
           ", before it gets any message.\n\n"
           "What follows: the server sends \"hello\" first, then every event as it happens. Each client has "
           "a queue of " +
           std::to_string(CLIENT_QUEUE_SIZE) +
           " messages: when it is full, waiting previews are dropped first. A client that does not take a "
           "message within " +
           std::to_string(SEND_TIMEOUT.count()) + " ms is closed with code " +
           std::to_string(CLOSE_GOING_AWAY) +
           ". Frames a page sends other than \"client-project\" are ignored.";
}

JsonObject message_refs(const std::vector<Message>& list) {
    JsonObject out;
    for (const Message& m : list)
        out[key_of(m.type)] = JsonObject{{"$ref", "#/components/messages/" + key_of(m.type)}};
    return out;
}

JsonArray operation_refs(const std::vector<Message>& list) {
    JsonArray out;
    for (const Message& m : list)
        out.emplace_back(JsonObject{{"$ref", "#/channels/events/messages/" + key_of(m.type)}});
    return out;
}

}  // namespace

JsonObject asyncapi_document(const net::Router& r, const ApiInfo& info) {
    const std::vector<Message> sent = server_messages(r);
    const std::vector<Message> received = client_messages();

    JsonObject components;
    for (const auto* list : {&sent, &received})
        for (const Message& m : *list)
            components[key_of(m.type)] = JsonObject{{"name", m.type},
                                                    {"title", m.type},
                                                    {"summary", m.summary},
                                                    {"contentType", "application/json"},
                                                    {"payload", payload(m)}};

    JsonObject channel_messages = message_refs(sent);
    for (auto& [key, ref] : message_refs(received)) channel_messages[key] = ref;

    const Json handshake_headers =
        object({{"Host", str(), true, "this PC by a loopback name or one of its LAN addresses"},
                {"Origin", str(), false, "http(s) on the host that Host names"},
                {"Cookie", str(), false,
                 std::string(pairing::COOKIE) + "=<token> for a paired device; not needed on this PC"}});

    JsonObject channel{
        {"address", "/api/ws"},
        {"title", "The event channel"},
        {"summary",
         "Live events of the studio for every page: jobs, previews, library, models, downloads, updates"},
        {"description", connection_rules()},
        {"messages", std::move(channel_messages)},
        {"bindings", JsonObject{{"ws", JsonObject{{"method", "GET"},
                                                  {"headers", handshake_headers},
                                                  {"bindingVersion", "0.1.0"}}}}}};

    JsonObject operations{
        {"sendEvents",
         JsonObject{
             {"action", "send"},
             {"channel", JsonObject{{"$ref", "#/channels/events"}}},
             {"title", "Events to the pages"},
             {"summary", "The server sends these to every connected client (\"hello\" to each newcomer)"},
             {"messages", operation_refs(sent)}}},
        {"receiveClientProject", JsonObject{{"action", "receive"},
                                            {"channel", JsonObject{{"$ref", "#/channels/events"}}},
                                            {"title", "Reports from the pages"},
                                            {"summary", "A page tells which project it has open"},
                                            {"messages", operation_refs(received)}}}};

    return JsonObject{
        {"asyncapi", "3.0.0"},
        {"info",
         JsonObject{
             {"title", info.title + " events"},
             {"version", info.version},
             {"description",
              "The event channel of " + info.title + ". Close code " + std::to_string(CLOSE_NOT_PAIRED) +
                  " refuses a client that is neither on this PC nor paired. The HTTP API is described at "
                  "/openapi.json (pages /docs and /redoc)."}}},
        {"defaultContentType", "application/json"},
        {"channels", JsonObject{{"events", std::move(channel)}}},
        {"operations", std::move(operations)},
        {"components", JsonObject{{"messages", std::move(components)}}}};
}

}  // namespace velmora::app
