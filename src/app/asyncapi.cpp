/*
 * Builds the AsyncAPI document from two lists of message declarations, one for each direction.
 * Every declaration becomes a component holding its payload schema; the channel refers to the
 * components, and the operations refer to the channel's entries. All three levels derive their
 * keys from the message type through one function, which is what keeps the references resolving.
 * The connection rules are prose, with the codes, limits and names filled in from the constants.
 */
#include "app/asyncapi.hpp"

#include "app/channel_messages.hpp"
#include "app/events.hpp"
#include "app/ws_route.hpp"
#include "comfy_manager/events.hpp"
#include "downloads/events.hpp"
#include "fast/events.hpp"
#include "jobs/events.hpp"
#include "library/events.hpp"
#include "lora/events.hpp"
#include "model_index/events.hpp"
#include "pairing/pairing.hpp"
#include "projects/routes/events.hpp"
#include "shared/routes/events.hpp"
#include "updater/events.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {
namespace {

using namespace net::schema;
using net::Field;

// The channel's messages: every event the server sends, in the order the
// description lists them, and what a page sends.
constexpr std::array SENT{
    &HELLO_EVENT,
    &IPAD_SYNC_EVENT,
    &jobs::JOB_EVENT,
    &jobs::COMFY_EVENT,
    &jobs::PREVIEW_EVENT,
    &jobs::IDEA_EVENT,
    &library::ITEM_EVENT,
    &library::ITEM_UPDATED_EVENT,
    &library::ITEM_DELETED_EVENT,
    &model_index::MODELS_EVENT,
    &downloads::MODEL_DOWNLOAD_EVENT,
    &comfy_manager::COMFY_SETUP_EVENT,
    &fast::FAST_DOWNLOAD_EVENT,
    &lora::LORA_EVENT,
    &shared::SHARED_DOC_EVENT,
    &shared::SHARED_STATE_EVENT,
    &projects::PROJECT_3D_EVENT,
    &projects::PROJECT_OPEN_EVENT,
    &projects::PROJECT_CHANGE_EVENT,
    &updater::UPDATE_EVENT,
    &updater::FREEZE_EVENT,
};
// Like the list above it holds only addresses, which are constant expressions, so neither depends
// on the order in which the sources initialise their declarations. The declarations are first read
// when the document is built.
constexpr std::array RECEIVED{&CLIENT_PROJECT_MESSAGE};

using Messages = std::span<const net::EventDoc* const>;

// Component keys allow no colon.
std::string key_of(std::string_view type) {
    // "ipad-sync" stays as it is, while "a:b" would become "a_b". Types must stay distinct after
    // this change, since two that map to one key would overwrite each other in the components and
    // the channel.
    std::string key(type);
    for (char& c : key)
        if (c == ':') c = '_';
    return key;
}

// The schema of one whole message: `type` fixed to the message's own name, then the declared
// members. A declaration must not list `type` itself, as that would replace the fixed value and
// name it twice in `required`. The object is closed, so a member that is sent but not declared
// makes the message invalid against the description. For "client-project", whose projectId is
// optional, `required` holds just "type".
Json payload(const net::EventDoc& m, const std::vector<Field>& members) {
    JsonObject properties{{"type", JsonObject{{"type", "string"}, {"const", m.type}}}};
    JsonArray required{"type"};
    for (const Field& f : members) {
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
    // The close codes, queue size, send timeout, cookie name and message type follow their
    // constants. The Host and Origin rules and the dropping of previews are plain text, so a
    // change to that behaviour has to be repeated here.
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
           std::to_string(CLOSE_GOING_AWAY) + ". Frames a page sends other than \"" +
           std::string(CLIENT_PROJECT_MESSAGE.type) + "\" are ignored.";
}

// The channel's form: an object from key to reference. "client-project" maps to
// #/components/messages/client-project.
JsonObject message_refs(Messages list) {
    JsonObject out;
    for (const net::EventDoc* m : list)
        out[key_of(m->type)] = JsonObject{{"$ref", "#/components/messages/" + key_of(m->type)}};
    return out;
}

// The operations' form: an array, with references into the channel rather than the components,
// because AsyncAPI 3.0 requires an operation's messages to be a subset of its channel's.
JsonArray operation_refs(Messages list) {
    JsonArray out;
    for (const net::EventDoc* m : list)
        out.emplace_back(JsonObject{{"$ref", "#/channels/events/messages/" + key_of(m->type)}});
    return out;
}

}  // namespace

// A view of the static array, valid for the whole run; the same holds for the received list.
std::span<const net::EventDoc* const> sent_events() {
    return SENT;
}

std::span<const net::EventDoc* const> received_messages() {
    return RECEIVED;
}

// Works from the inside out: components, channel, operations, then the document that takes them
// over by move. Nothing is cached, so each call builds every schema again.
JsonObject asyncapi_document(const ApiInfo& info) {
    JsonObject components;
    // Both directions share one components object, so a type has to be unique across the two
    // lists, not just within its own.
    for (const Messages list : {Messages(SENT), Messages(RECEIVED)})
        for (const net::EventDoc* m : list) {
            // The declaration's function builds the schema on each call; one result serves both
            // the summary and the members.
            const net::EventSchema schema = m->schema();
            components[key_of(m->type)] = JsonObject{{"name", m->type},
                                                     {"title", m->type},
                                                     {"summary", schema.summary},
                                                     {"contentType", "application/json"},
                                                     {"payload", payload(*m, schema.members)}};
        }

    JsonObject channel_messages = message_refs(SENT);
    // Adds the received messages to the sent ones, as the channel must hold every message that
    // either operation refers to.
    for (auto& [key, ref] : message_refs(RECEIVED)) channel_messages[key] = ref;

    // Only Host is marked required: Origin is checked when it is sent, and the cookie matters to
    // paired devices alone.
    const Json handshake_headers =
        object({{"Host", str(), true, "this PC by a loopback name or one of its LAN addresses"},
                {"Origin", str(), false, "http(s) on the host that Host names"},
                {"Cookie", str(), false,
                 std::string(pairing::COOKIE) + "=<token> for a paired device; not needed on this PC"}});

    // Stored below under the key "events", which the references in the operations spell out;
    // renaming it means changing those too. The binding's method is GET because a WebSocket
    // handshake is a GET request.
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

    // Actions are named from the server's side: "send" is what pages receive, and "receive" is
    // what a page reports.
    JsonObject operations{
        {"sendEvents",
         JsonObject{
             {"action", "send"},
             {"channel", JsonObject{{"$ref", "#/channels/events"}}},
             {"title", "Events to the pages"},
             {"summary", "The server sends these to every connected client (\"hello\" to each newcomer)"},
             {"messages", operation_refs(SENT)}}},
        {"receiveClientProject", JsonObject{{"action", "receive"},
                                            {"channel", JsonObject{{"$ref", "#/channels/events"}}},
                                            {"title", "Reports from the pages"},
                                            {"summary", "A page tells which project it has open"},
                                            {"messages", operation_refs(RECEIVED)}}}};

    // The title is derived from the API's: "Velmora Studio" gives "Velmora Studio events". The
    // version is shared with the HTTP description.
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
