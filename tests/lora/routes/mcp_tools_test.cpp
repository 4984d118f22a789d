// The MCP tools over real sockets: the list, reading the set and one
// picture, and caption writes that reach dataset.json and the pages; every
// mendable failure a tool result with isError.
#include "lora/routes/lora_routes_fixture.hpp"

#include "core/base64.hpp"

namespace velmora::lora {
namespace {

using namespace testing;

// Adds the MCP route to the router that already serves the dataset routes, over the same store, so
// a caption written through one can be read back through the other. MCP gets its own event sink:
// mcp_events holds only what the tools send, while uploads and PATCH calls report to the base
// fixture's events().
class McpTools : public LoraRoutesTest {
protected:
    McpTools() {
        register_mcp_routes(
            router, {.lora = store, .broadcast = [this](Json e) { mcp_events.push_back(std::move(e)); }});
    }
    // tools/call's result.
    Json tool(std::string_view name, Json arguments = JsonObject()) {
        // The status is 200 even when a tool fails, because the failure is told inside the result.
        // A protocol error carries "error" in place of "result", so it can't be read through this
        // helper; the unknown tool in the last test is posted by hand for that reason.
        const Reply r =
            json("POST", "/mcp",
                 JsonObject{{"jsonrpc", "2.0"},
                            {"id", 1},
                            {"method", "tools/call"},
                            {"params", JsonObject{{"name", name}, {"arguments", std::move(arguments)}}}});
        EXPECT_EQ(r.status, 200) << r.body;
        return body_json(r).at("result");
    }
    // For calls that must fail: checks isError and returns the text of the first content item,
    // which is where the agent reads what to mend.
    std::string error_text(std::string_view name, Json arguments) {
        const Json result = tool(name, std::move(arguments));
        EXPECT_TRUE(result.at("isError").as_bool()) << dumps_compact(result);
        return std::string(result.at("content").at(0).at("text").as_string());
    }
    std::vector<Json> mcp_events;  // the server's loop only writes it while a request runs
};

TEST_F(McpTools, TheListNamesEveryToolWithItsSchemas) {
    const Reply r = json("POST", "/mcp", JsonObject{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
    // Keyed by name, so the order of the list doesn't matter, but a missing or additional tool
    // fails the comparison. get_image is the one without an output schema; its picture comes back
    // in content, not in structuredContent.
    std::map<std::string, bool> output;
    // Held in a variable because the loop reads from inside it; a temporary in the loop's range
    // could be gone before the first turn.
    const Json listed = body_json(r);
    for (const Json& t : listed.at("result").at("tools").as_array()) {
        EXPECT_EQ(t.at("inputSchema").at("type").as_string(), "object");
        output[std::string(t.at("name").as_string())] = t.as_object().contains("outputSchema");
    }
    EXPECT_EQ(output, (std::map<std::string, bool>{{"dataset_info", true},
                                                   {"list_images", true},
                                                   {"get_image", false},
                                                   {"set_caption", true},
                                                   {"set_captions", true}}));
}

TEST_F(McpTools, AnAgentReadsTheSetAndOnePicture) {
    // The first picture is larger than the side asked for below and stays without a caption; the
    // second is small and captioned. Each check can thus tell the two apart.
    const auto ids = upload({{"files", "a.png", picture(2000, 1000)}, {"files", "b.png", picture(8, 8)}});
    json("PATCH", "/api/lora",
         JsonObject{
             {"trigger", "ohwx"}, {"class_word", "cat"}, {"captions", JsonObject{{ids[1], "ohwx, done"}}}});
    const Json info = tool("dataset_info").at("structuredContent");
    EXPECT_EQ(info.at("trigger").as_string(), "ohwx");
    EXPECT_EQ(info.at("images").as_int64(), 2);
    EXPECT_EQ(info.at("uncaptioned").as_int64(), 1);
    EXPECT_NE(info.at("caption_rules").as_string().find("\"ohwx\""), std::string::npos);

    // total counts what is left after the filter, so it is 1 here and not the 2 of the whole set.
    const Json page = tool("list_images", JsonObject{{"uncaptioned_only", true}}).at("structuredContent");
    EXPECT_EQ(page.at("total").as_int64(), 1);
    EXPECT_EQ(page.at("images").at(0).at("id").as_string(), ids[0]);
    // The offset counts from zero: skipping one picture leads to the second.
    const Json second = tool("list_images", JsonObject{{"offset", 1}, {"limit", 1}}).at("structuredContent");
    EXPECT_EQ(second.at("images").at(0).at("caption").as_string(), "ohwx, done");

    const Json shown = tool("get_image", JsonObject{{"id", ids[0]}, {"max_side", 512}});
    EXPECT_FALSE(shown.at("isError").as_bool());
    const Json& content = shown.at("content");
    EXPECT_EQ(content.at(0).at("type").as_string(), "image");
    EXPECT_EQ(content.at(0).at("mimeType").as_string(), "image/jpeg");
    // Decoding shows the data is a real picture and gives its true size. The longer side shrinks
    // from 2000 to 512 and the other by the same factor, from 1000 to 256.
    const image::Image small = image::Image::decode(base64_decode(content.at(0).at("data").as_string()));
    EXPECT_EQ(small.width(), 512);
    EXPECT_EQ(small.height(), 256);
    EXPECT_EQ(content.at(1).at("type").as_string(), "text");
}

TEST_F(McpTools, CaptionsAreSavedWithTheTriggerWordAndShownLive) {
    const auto ids = upload({{"files", "a.png", picture(4, 4)}, {"files", "b.png", picture(4, 4)}});
    json("PATCH", "/api/lora", JsonObject{{"trigger", "ohwx"}});
    // The caption lacks the trigger, so it is put in front with a comma, and the reply shows the
    // text as saved rather than as sent.
    const Json one = tool("set_caption", JsonObject{{"id", ids[0]}, {"caption", "a cat on a sofa"}});
    EXPECT_EQ(one.at("structuredContent").at("caption").as_string(), "ohwx, a cat on a sofa");
    // "OHWX sitting" already begins with the trigger, in other letters and without a comma, and is
    // kept as it is.
    const Json many =
        tool("set_captions",
             JsonObject{{"items", JsonArray{JsonObject{{"id", ids[1]}, {"caption", "OHWX sitting"}}}}});
    EXPECT_EQ(many.at("structuredContent").at("written").as_int64(), 1);
    EXPECT_EQ(many.at("structuredContent").at("images").at(0).at("caption").as_string(), "OHWX sitting");

    const Json record = body_json(call("GET", "/api/lora"));
    EXPECT_EQ(record.at("images").at(0).at("caption").as_string(), "ohwx, a cat on a sofa");
    // A second dataset opened on the same folder has to load the caption from disk, so this fails
    // if the tool changed only the memory of the running store.
    const LoraDataset reread(dir.path());
    EXPECT_EQ(reread.image(ids[1])->at("caption").as_string(), "OHWX sitting");
    // One event for each writing call; the upload and the PATCH above went to the other sink and
    // don't count.
    ASSERT_EQ(mcp_events.size(), 2u);
    EXPECT_EQ(mcp_events[0].at("kind").as_string(), "images");
    EXPECT_EQ(mcp_events[0].at("images").at(0).at("id").as_string(), ids[0]);
}

TEST_F(McpTools, MendableFailuresAreToolResultsInWords) {
    const auto ids = upload({{"files", "a.png", picture(4, 4)}});
    // One character over the limit, the shortest caption that must be refused.
    const std::string long_caption(MAX_CAPTION_CHARS + 1, 'a');
    struct Case {
        std::string_view tool;
        Json args;
        std::string text;
    };
    // Each text names the argument at fault and, where there is one, the accepted range, such as
    // 64 to 1024 for max_side. In the set_captions case with "zz" the first item is valid and
    // comes before the bad one, so items have to be checked before any is written; otherwise "x"
    // would be found in the store afterwards.
    const Case cases[] = {
        {"get_image", JsonObject{{"id", "nope"}},
         "No picture with id \"nope\" in the dataset. Call list_images for the ids."},
        {"get_image", JsonObject{{"id", ids[0]}, {"max_side", 4096}},
         "\"max_side\" must be from 64 to 1024, not 4096."},
        {"list_images", JsonObject{{"limit", "many"}}, "\"limit\" must be a whole number from 1 to 200."},
        {"set_caption", JsonObject{{"id", ids[0]}}, "\"caption\" is required and must be a string."},
        {"set_caption", JsonObject{{"id", ids[0]}, {"caption", long_caption}},
         "The caption for \"" + ids[0] + "\" is longer than 2000 characters. Shorten it and try again."},
        {"set_captions",
         JsonObject{{"items", JsonArray{JsonObject{{"id", ids[0]}, {"caption", "x"}},
                                        JsonObject{{"id", "zz"}, {"caption", "y"}}}}},
         "No picture with id \"zz\" in the dataset. Call list_images for the ids."},
        {"set_captions", JsonObject{{"items", JsonArray{5}}}, "items[0] must be {\"id\", \"caption\"}."},
        {"set_captions", JsonObject(), "\"items\" is required: a non-empty list of {\"id\", \"caption\"}."}};
    for (const auto& c : cases) EXPECT_EQ(error_text(c.tool, c.args), c.text) << c.tool;
    EXPECT_EQ(store.image(ids[0])->at("caption").as_string(), "") << "a refused batch writes nothing";
    // A refused call must not tell the pages that something changed.
    EXPECT_TRUE(mcp_events.empty());
    // An unknown tool is the protocol's own error.
    const Reply r = json(
        "POST", "/mcp",
        JsonObject{
            {"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", JsonObject{{"name", "x"}}}});
    EXPECT_EQ(body_json(r).at("error").at("code").as_int64(), -32602);
}

}  // namespace
}  // namespace velmora::lora
