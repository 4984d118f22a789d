// The event channel's description at /asyncapi.json: the socket, who may
// connect, every event the server sends with its payload, and what a page
// sends; and the check the socket suites run on each event they read.
#include "event_document.hpp"

#include "support/schema_check.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmora::app {
namespace {

using velmora::test::event_document;

std::set<std::string> types_of(const Json& document, std::string_view action) {
    std::set<std::string> out;
    for (const auto& [name, op] : document.at("operations").as_object()) {
        if (op.at("action") != Json(action)) continue;
        for (const Json& ref : op.at("messages").as_array()) {
            const Json* message = velmora::test::resolve_ref(document, ref);
            EXPECT_NE(message, nullptr) << dumps_compact(ref);
            if (message) out.insert(std::string(message->at("name").as_string()));
        }
    }
    return out;
}

TEST(EventDocument, DescribesTheChannelItsRulesAndEveryMessage) {
    const Json& doc = event_document();
    EXPECT_EQ(doc.at("asyncapi"), "3.0.0");
    EXPECT_EQ(doc.at("info").at("version"), "0.1.0-beta");
    const Json& channel = doc.at("channels").at("events");
    EXPECT_EQ(channel.at("address"), "/api/ws");
    const std::string rules(channel.at("description").as_string());
    for (const char* rule : {"Host", "Origin", "\"Forbidden host\"", "\"Forbidden origin\"", "paired",
                             "velmora_pair", "4401", "\"hello\" first"})
        EXPECT_NE(rules.find(rule), std::string::npos) << rule;
    EXPECT_EQ(types_of(doc, "send"),
              (std::set<std::string>{"hello", "ipad-sync", "job", "comfy", "preview", "idea", "item",
                                     "item_updated", "item_deleted", "models", "model_download",
                                     "comfy-setup", "fast_download", "shared-doc", "shared-state",
                                     "project-3d", "project-open", "update", "velmora:freeze"}));
    EXPECT_EQ(types_of(doc, "receive"), std::set<std::string>{"client-project"});
    for (const auto& [key, message] : doc.at("components").at("messages").as_object()) {
        SCOPED_TRACE(std::string(key));
        EXPECT_FALSE(message.at("summary").as_string().empty());
        EXPECT_EQ(message.at("payload").at("properties").at("type").at("const"), message.at("name"));
    }
}

TEST(EventDocument, ReusesTheRecordsTheRoutesDeclare) {
    const Json& messages = event_document().at("components").at("messages");
    const auto member = [&](std::string_view message, std::string_view name) -> const Json& {
        return messages.at(message).at("payload").at("properties").at(name);
    };
    EXPECT_NE(member("hello", "status").at("properties").as_object().if_contains("comfy"), nullptr);
    EXPECT_EQ(member("hello", "jobs").at("items"), member("job", "job"));
    EXPECT_EQ(member("update", "update").at("properties").at("status").at("enum").as_array().size(), 9u);
    EXPECT_EQ(member("item", "item"), member("item_updated", "item"));
}

struct EventCase {
    std::string_view name;
    std::string_view event;
    std::string_view problem;  // "": the event is a sent message; else a part of the failure's text
};
class EventCheck : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventCheck, TellsSentMessagesFromOthers) {
    const auto result = velmora::test::is_sent_message(event_document(), parse(GetParam().event));
    if (GetParam().problem.empty()) {
        EXPECT_TRUE(result);
    } else {
        EXPECT_FALSE(result);
        EXPECT_NE(std::string(result.message()).find(GetParam().problem), std::string::npos)
            << result.message();
    }
}

INSTANTIATE_TEST_SUITE_P(
    EventDocument, EventCheck,
    ::testing::Values(
        EventCase{"comfy", R"({"type": "comfy", "online": true, "queue": 0})", ""},
        EventCase{"comfy_queue_as_text", R"({"type": "comfy", "online": true, "queue": "0"})", "$.queue"},
        EventCase{"comfy_without_queue", R"({"type": "comfy", "online": true})", "missing member \"queue\""},
        EventCase{"comfy_extra_member", R"({"type": "comfy", "online": true, "queue": 0, "x": 1})", "$.x"},
        EventCase{"setup_with_progress",
                  R"({"type": "comfy-setup", "state": "warming", "detail": "…", "progress": 0.123})", ""},
        EventCase{"setup_without_progress", R"({"type": "comfy-setup", "state": "running", "detail": ""})",
                  ""},
        EventCase{"setup_unknown_state", R"({"type": "comfy-setup", "state": "dozing", "detail": ""})",
                  "dozing"},
        EventCase{"sync", R"({"type": "ipad-sync", "online": true, "projects": ["p1"]})", ""},
        EventCase{"sync_project_not_text", R"({"type": "ipad-sync", "online": true, "projects": [1]})",
                  "$.projects[0]"},
        EventCase{"freeze", R"({"type": "velmora:freeze", "reason": "update"})", ""},
        EventCase{"preview", R"({"type": "preview", "job_id": "j", "image": "data:image/png;base64,AA=="})",
                  ""},
        EventCase{
            "model_download",
            R"({"type": "model_download", "downloads": [{"key": "loras/a.safetensors", "name": "a.safetensors",
                      "folder": "loras", "total": 0, "done": 0, "finished": false, "error": null, "group": "g",
                      "status": "queued", "speed": 0.0}], "final": false})",
            ""},
        EventCase{"item_deleted_id_null", R"({"type": "item_deleted", "id": null})", "$.id"},
        EventCase{"page_report", R"({"type": "client-project", "projectId": "p1"})", "no message of type"},
        EventCase{"unknown", R"({"type": "mark"})", "no message of type"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::app
