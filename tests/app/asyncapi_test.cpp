// The event channel's description at /asyncapi.json: the socket, who may
// connect, every declared message with its payload, one message from each
// making function matching its declaration, and the check the socket suites
// run on each event they read.
#include "app_router.hpp"
#include "event_document.hpp"

#include "app/asyncapi.hpp"
#include "app/channel_messages.hpp"
#include "comfy_manager/events.hpp"
#include "downloads/download.hpp"
#include "downloads/events.hpp"
#include "fast/events.hpp"
#include "image/png_builder.hpp"
#include "jobs/events.hpp"
#include "jobs/job.hpp"
#include "library/events.hpp"
#include "lora/events.hpp"
#include "lora/lora_dataset.hpp"
#include "model_index/events.hpp"
#include "projects/routes/events.hpp"
#include "shared/routes/events.hpp"
#include "support/schema_check.hpp"
#include "updater/events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

using velmora::test::event_document;

// Walks the document's operations in their written order and keeps those whose "action" equals the
// argument. Each entry under "messages" is a reference, so the name has to be read from the
// component it resolves to.
std::vector<std::string> types_of(const Json& document, std::string_view action) {
    std::vector<std::string> out;
    for (const auto& [name, op] : document.at("operations").as_object()) {
        if (op.at("action") != Json(action)) continue;
        for (const Json& ref : op.at("messages").as_array()) {
            const Json* message = velmora::test::resolve_ref(document, ref);
            // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function
            // that returns a value. A dangling reference is recorded as a failure and skipped, so
            // the list comes back one shorter and the caller's comparison fails as well.
            EXPECT_NE(message, nullptr) << dumps_compact(ref);
            if (message) out.emplace_back(message->at("name").as_string());
        }
    }
    return out;
}

// The same list taken from the C++ declarations. Declaration order is kept, since the caller
// compares it with the document's list element by element.
std::vector<std::string> types_of(std::span<const net::EventDoc* const> declared) {
    std::vector<std::string> out;
    for (const net::EventDoc* m : declared) out.emplace_back(m->type);
    return out;
}

TEST(EventDocument, DescribesTheChannelItsRulesAndEveryMessage) {
    const Json& doc = event_document();
    EXPECT_EQ(doc.at("asyncapi"), "3.0.0");
    EXPECT_EQ(doc.at("info").at("version"), "0.1.0-beta");
    const Json& channel = doc.at("channels").at("events");
    EXPECT_EQ(channel.at("address"), "/api/ws");
    const std::string rules(channel.at("description").as_string());
    // Plain substring searches in prose. The escaped quotes are part of the needle, so the
    // description has to show "Forbidden host" in quotation marks, while Host may stand anywhere.
    for (const char* rule : {"Host", "Origin", "\"Forbidden host\"", "\"Forbidden origin\"", "paired",
                             "velmora_pair", "4401", "\"hello\" first"})
        EXPECT_NE(rules.find(rule), std::string::npos) << rule;
    const std::vector<std::string> sent = types_of(sent_events());
    // A set drops repeats, so the sizes agree only when no type occurs twice. The component count
    // below relies on this: components are keyed, and a repeated key could not count twice.
    EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), sent.size()) << "a type declared twice";
    // Vectors compare by order as well as content, so moving a declaration without the document
    // following fails here.
    EXPECT_EQ(types_of(doc, "send"), sent);
    EXPECT_EQ(types_of(doc, "receive"), types_of(received_messages()));
    // The operations were matched above. This sum also catches a component that no operation uses,
    // and a key shared by both directions, which would make the object smaller than the sum.
    EXPECT_EQ(doc.at("components").at("messages").as_object().size(),
              sent.size() + received_messages().size());
    for (const auto& [key, message] : doc.at("components").at("messages").as_object()) {
        SCOPED_TRACE(std::string(key));
        EXPECT_FALSE(message.at("summary").as_string().empty());
        // Ties the value an event carries in "type" to the message's name. payload_of() depends on
        // this link when it looks a payload up by an event's type.
        EXPECT_EQ(message.at("payload").at("properties").at("type").at("const"), message.at("name"));
    }
}

TEST(EventDocument, ReusesTheRecordsTheRoutesDeclare) {
    const Json& messages = event_document().at("components").at("messages");
    // The explicit return type matters: without it the lambda would return a copy of each schema.
    // A message or member that is absent makes at() throw, which fails the test.
    const auto member = [&](std::string_view message, std::string_view name) -> const Json& {
        return messages.at(message).at("payload").at("properties").at(name);
    };
    EXPECT_NE(member("hello", "status").at("properties").as_object().if_contains("comfy"), nullptr);
    // Compares whole schemas by value: one element of the job list in "hello" must be described
    // exactly like the record a "job" event carries.
    EXPECT_EQ(member("hello", "jobs").at("items"), member("job", "job"));
    // Checks the number of states, not their names, so adding or dropping an update status means
    // changing this figure too.
    EXPECT_EQ(member("update", "update").at("properties").at("status").at("enum").as_array().size(), 9u);
    EXPECT_EQ(member("item", "item"), member("item_updated", "item"));
}

// The payload schema the document gives messages of `type`; null when none.
const Json* payload_of(const Json& document, std::string_view type) {
    // Matches on the message's "name", not on its key under components. The returned pointer leads
    // into the document and is valid only as long as that lives.
    for (const auto& [key, message] : document.at("components").at("messages").as_object())
        if (message.at("name") == Json(type)) return &message.at("payload");
    return nullptr;
}

// Whether `event` writes "type" first and its other members in the order its
// payload lists them.
::testing::AssertionResult in_declared_order(const Json& document, const Json& event) {
    // With declared members type, a, b, c, the event type, c passes (places 0, 3), while type, c,
    // b fails at b because 2 <= 3. Gaps are accepted here, so a missing required member is left to
    // is_sent_message().
    const JsonObject& e = event.as_object();
    const Json* payload = payload_of(document, e.at("type").as_string());
    if (!payload) return ::testing::AssertionFailure() << "no payload for " << dumps_compact(event);
    std::vector<std::string_view> order;
    for (const auto& [name, schema] : payload->at("properties").as_object()) order.push_back(name);
    std::size_t last = 0;
    // Needed because `last` starts at 0: without the flag, "type" at place 0 would be refused by
    // `index <= last`.
    bool first = true;
    for (const auto& [name, value] : e) {
        const auto at = std::find(order.begin(), order.end(), name);
        if (at == order.end()) return ::testing::AssertionFailure() << name << " is not declared";
        const auto index = std::size_t(at - order.begin());
        if ((first && index != 0) || (!first && index <= last))
            return ::testing::AssertionFailure() << name << " is out of its declared place";
        first = false;
        last = index;
    }
    return ::testing::AssertionSuccess();
}

// One message of each making function, on records the services themselves
// make where the message carries one.
std::vector<Json> made_messages(test::AppRouter& app) {
    // The status and update records come from the real routes' answers, so a route whose answer
    // drifts from the declared payload shows up in the "hello" or "update" message.
    const Json status = parse(app.call("GET", "/api/status").body);
    const Json update = parse(app.call("GET", "/api/launcher/updates").body);
    // The id is made of hex digits because the job schema checks its form; the case job_id_not_hex
    // below shows one that is refused.
    jobs::Job job{.id = "0123456789", .workflow_id = "w", .workflow_name = "W"};
    job.runs.push_back(jobs::Run{.seed = 1});
    image::testing::PngSpec picture;
    const JsonObject item =
        app.state.library->add(image::testing::png(picture), "upload", JsonObject{{"prompt", "p"}});
    // Has to follow the library's add(): the dataset image names its source by the id that item
    // was given.
    const JsonArray lora_added = app.state.lora->add({app.state.lora->prepare(
        image::testing::png(picture), "a.png", "library:" + std::string(item.at("id").as_string()))});
    const JsonObject scene{{"scene3d", JsonObject{{"objects", JsonArray{}}}}};
    const JsonArray queue{downloads::public_record(downloads::Download{
        .key = "loras/a.safetensors", .name = "a.safetensors", .folder = "loras", .group = "g"})};
    const JsonArray installation{
        fast::Download{.key = "sd15", .name = "v1-5.safetensors", .total = 9}.to_json()};
    // A new sent type needs an entry here, or the set comparison in the test below fails. Some
    // functions appear twice to cover both shapes of their event, such as setup progress 0.123 and
    // none, or a task running and one failed with an error text.
    return {
        hello_event(status, JsonArray{job.public_()}, app.state.hub->ipad_sync_state()),
        ipad_sync_event(*app.state.hub),
        jobs::job_event(job.public_()),
        jobs::comfy_event(true, 2, true),
        jobs::preview_event("0123456789", "data:image/jpeg;base64,AA=="),
        jobs::idea_event("0123456789", "0123456789ab"),
        library::item_event(item),
        library::item_updated_event(item),
        library::item_deleted_event(std::string(item.at("id").as_string())),
        model_index::models_event(3),
        downloads::model_download_event(queue, false),
        comfy_manager::comfy_setup_event(comfy_manager::EngineState::warming, "…", 0.123),
        comfy_manager::comfy_setup_event(comfy_manager::EngineState::running, "", std::nullopt),
        fast::fast_download_event(installation, true),
        lora::settings_event(app.state.lora->settings()),
        lora::images_event(lora_added),
        lora::removed_event(JsonArray{lora_added.at(0).at("id")}),
        lora::task_event({.kind = "caption", .state = "running", .done = 1, .total = 3, .current = "abc"}),
        lora::task_event({.kind = "clean",
                          .state = "failed",
                          .done = 3,
                          .total = 3,
                          .error = "Движок генерации не подключён"}),
        shared::shared_doc_event("canvas", 2, "tab-1"),
        shared::shared_state_event(3, JsonObject{{"brush", 3}}, ""),
        projects::project_3d_event("p1", scene, "tab-1"),
        projects::project_open_event("p1", "tab-1"),
        projects::project_change_event("p1", projects::ProjectChange::renamed, "tab-1"),
        updater::update_event(update.as_object()),
        updater::freeze_event(),
    };
}

TEST(EventDocument, EveryMakingFunctionMakesItsDeclaredMessage) {
    test::AppRouter app;
    const Json& doc = event_document();
    // A set, since two entries may share a type, as the two setup events do.
    std::set<std::string> made;
    for (const Json& message : made_messages(app)) {
        SCOPED_TRACE(dumps_compact(message.at("type")));
        EXPECT_TRUE(velmora::test::is_sent_message(doc, message));
        EXPECT_TRUE(in_declared_order(doc, message));
        made.emplace(message.at("type").as_string());
    }
    const std::vector<std::string> sent = types_of(sent_events());
    // Works in both directions: a declared type that nothing made and a made type that is not
    // declared both leave the sets unequal.
    EXPECT_EQ(made, std::set<std::string>(sent.begin(), sent.end()));
}

// Takes the event by value, so the shared constants below stay as they are. An existing key is
// overwritten and a new one added, which is how the case with the extra member "x" is made.
Json with(Json event, std::string_view key, Json value) {
    event.as_object()[key] = std::move(value);
    return event;
}

// Also edits its own copy, leaving the caller's event whole.
Json without(Json event, std::string_view key) {
    erase_key(event.as_object(), key);
    return event;
}

struct EventCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores. As a view it owns no text; the cases pass literals, which outlive the tests.
    std::string_view name;
    Json event;
    std::string_view problem;  // "": the event is a sent message; else a part of the failure's text
};
class EventCheck : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventCheck, TellsSentMessagesFromOthers) {
    const auto result = velmora::test::is_sent_message(event_document(), GetParam().event);
    if (GetParam().problem.empty()) {
        EXPECT_TRUE(result);
    } else {
        EXPECT_FALSE(result);
        // Checking the text as well as the refusal keeps a case from passing when its event is
        // turned down for some unrelated reason.
        EXPECT_NE(std::string(result.message()).find(GetParam().problem), std::string::npos)
            << result.message();
    }
}

// Valid base events that the cases below alter by one member at a time, so a refusal can be traced
// to that member.
const Json COMFY = jobs::comfy_event(true, 0, std::nullopt);
const Json SETUP = comfy_manager::comfy_setup_event(comfy_manager::EngineState::running, "", std::nullopt);
// Sets "online" and fills "projects" over what a fresh hub reports, so the valid case has a list
// element to check and its faulty twin can fail at $.projects[0].
const Json SYNC = with(with(ipad_sync_event(EventHub()), "online", true), "projects", JsonArray{"p1"});

// Valid events stand beside variants with a wrong type, a missing or extra member, or an unknown
// value. page_report uses a type the program does declare, yet expects the same "no message of
// type" as the unknown "mark", because it is not among the sent ones.
INSTANTIATE_TEST_SUITE_P(
    EventDocument, EventCheck,
    ::testing::Values(
        EventCase{"comfy", COMFY, ""}, EventCase{"comfy_queue_as_text", with(COMFY, "queue", "0"), "$.queue"},
        EventCase{"comfy_without_queue", without(COMFY, "queue"), "missing member \"queue\""},
        EventCase{"comfy_extra_member", with(COMFY, "x", 1), "$.x"},
        EventCase{"setup_with_progress",
                  comfy_manager::comfy_setup_event(comfy_manager::EngineState::warming, "…", 0.123), ""},
        EventCase{"setup_without_progress", SETUP, ""},
        EventCase{"setup_unknown_state", with(SETUP, "state", "dozing"), "dozing"},
        EventCase{"sync", SYNC, ""},
        EventCase{"sync_project_not_text", with(SYNC, "projects", JsonArray{1}), "$.projects[0]"},
        EventCase{"freeze", updater::freeze_event(), ""},
        EventCase{"preview", jobs::preview_event("j", "data:image/png;base64,AA=="), ""},
        EventCase{"model_download",
                  downloads::model_download_event(
                      parse(R"([{"key": "loras/a.safetensors", "name": "a.safetensors", "folder": "loras",
                           "total": 0, "done": 0, "finished": false, "error": null, "group": "g",
                           "status": "queued", "speed": 0.0, "error_kind": null, "by_studio": false}])")
                          .as_array(),
                      false),
                  ""},
        EventCase{"job_id_not_hex", jobs::job_event(jobs::Job{.id = "not-hex"}.public_()), "$.job.id"},
        EventCase{"item_deleted_id_null", with(library::item_deleted_event("x"), "id", nullptr), "$.id"},
        EventCase{"page_report", JsonObject{{"type", CLIENT_PROJECT_MESSAGE.type}, {"projectId", "p1"}},
                  "no message of type"},
        EventCase{"unknown", parse(R"({"type": "mark"})"), "no message of type"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::app
