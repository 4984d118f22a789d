// The caption task from both sources, against the stand-in engine's
// text-generation node and the stand-in chat service: captions with the
// trigger word in dataset.json and as events; its refusals; a failed and a
// cancelled run, after which the server still answers.
#include "lora/routes/lora_routes_fixture.hpp"

namespace velmora::lora {
namespace {

using namespace testing;

// Drives the caption task over HTTP and checks it from three sides: the reply to the POST, the
// events sent while it runs, and the captions read back from disk. A test uploads two pictures
// with the trigger "ohwx", prepares the engine or the chat service, starts a run and waits for its
// events before it looks at results, since the reply comes before the captions do. The engine's
// own state is reached through on_loop. The refusal table below reuses this class and checks that
// no task event was sent.
class CaptionTask : public LoraRoutesTest {
protected:
    std::vector<std::string> two_pictures() {
        // The sizes differ so that the width alone tells which picture was sent on: 40 is the
        // first, 30 the second.
        auto ids = upload({{"files", "a.png", picture(40, 30)}, {"files", "b.png", picture(30, 40)}});
        EXPECT_EQ(json("PATCH", "/api/lora", JsonObject{{"trigger", "ohwx"}}).status, 200);
        return ids;
    }
    std::string caption_of(const std::string& id) {
        // A second dataset opened on the same folder sees what was written to disk, so a caption
        // held just in the server's memory would fail the check.
        const LoraDataset reread(dir.path());
        return std::string(reread.image(id)->at("caption").as_string());
    }
    // The coroutine returns the list by value, so the test keeps its own copy and reads the
    // engine's list on the loop.
    std::vector<standin::Upload> uploads() {
        return on_loop(
            [&]() -> asio::awaitable<std::vector<standin::Upload>> { co_return engine->uploads(); }());
    }
};

TEST_F(CaptionTask, TheLocalModelCaptionsEveryPictureWithoutOne) {
    const auto ids = two_pictures();
    // A picture that has a caption is skipped when overwrite is not asked for, which is why the
    // total below is 1 and one scripted text is enough.
    json("PATCH", "/api/lora", JsonObject{{"captions", JsonObject{{ids[1], "ohwx, kept"}}}});
    go_online();
    // The model's text comes wrapped in quotation marks. They are stripped and the trigger is put
    // in front, giving: ohwx, A cat on a sofa.
    script_texts(JsonArray{Json("\"A cat on a sofa\"")});
    const Reply r = json("POST", "/api/lora/caption", JsonObject{{"source", "local"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body_json(r).at("total").as_int64(), 1);
    const Json end = task_end("caption");
    EXPECT_EQ(end.at("state").as_string(), "done");
    EXPECT_EQ(end.at("done").as_int64(), 1);
    EXPECT_EQ(caption_of(ids[0]), "ohwx, A cat on a sofa");
    EXPECT_EQ(caption_of(ids[1]), "ohwx, kept");
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads()[0].subfolder, "velmora_describe");
    EXPECT_EQ(image::Image::decode(uploads()[0].data).width(), 40);
    EXPECT_NE(last_graph().find("TextGenerate"), std::string::npos);
    // The page saw the caption as it was written, and the record lists the task.
    bool shown = false;
    // Task events and picture events share one list, so it is searched instead of indexed. The
    // kind is tested first, because the images field is read just for events of that kind.
    for (const Json& e : events())
        if (e.at("kind").as_string() == "images" &&
            e.at("images").at(0).at("caption").as_string() == "ohwx, A cat on a sofa")
            shown = true;
    EXPECT_TRUE(shown);
    // A finished task stays in the record, so a page loaded after the run can still show how it
    // ended.
    EXPECT_EQ(body_json(call("GET", "/api/lora")).at("tasks").at(0).at("state").as_string(), "done");
}

TEST_F(CaptionTask, OpenRouterGetsThePictureWithTheTokenAndOverwriteRedoesCaptions) {
    const auto ids = two_pictures();
    // With overwrite this caption is replaced, so both pictures are sent and two answers are
    // scripted.
    json("PATCH", "/api/lora", JsonObject{{"captions", JsonObject{{ids[1], "old"}}}});
    // Set before the POST: without a token the route refuses with 422, as the no_token case shows.
    settings.openrouter_token = "sk-or-test-token";
    // The first answer lacks the trigger and gets "ohwx, " in front; the second already begins
    // with it and is stored as it is, not doubled.
    chat.script({{"a cat, by the window"}, {"ohwx standing"}});
    const Reply r =
        json("POST", "/api/lora/caption",
             JsonObject{{"source", "openrouter"}, {"overwrite", true}, {"model", "vendor/vision-1"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(task_end("caption").at("state").as_string(), "done");
    EXPECT_EQ(caption_of(ids[0]), "ohwx, a cat, by the window");
    EXPECT_EQ(caption_of(ids[1]), "ohwx standing");
    const auto seen = chat.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].authorization.value_or(""), "Bearer sk-or-test-token");
    // The upload was a PNG, but the service is sent a JPEG; the width of 40 shows it is the first
    // picture, not narrowed on the way.
    EXPECT_EQ(seen[0].media_type, "image/jpeg");
    EXPECT_EQ(image::Image::decode(seen[0].picture).width(), 40);
    EXPECT_EQ(seen[0].body.at("model").as_string(), "vendor/vision-1");
    // The prompt holds the trigger in quotation marks, and the JSON dump escapes those, so the
    // text searched for is a backslash and a quote on either side of ohwx.
    EXPECT_NE(dumps_compact(seen[0].body).find("\\\"ohwx\\\""), std::string::npos)
        << "the caption rules go along";
}

TEST_F(CaptionTask, ARefusedTokenFailsEveryPictureAndTheServerGoesOn) {
    const auto ids = two_pictures();
    settings.openrouter_token = "sk-or-wrong";
    // The token is tried when the run calls the service, so the start still answers 200 and the
    // 401 shows up in the task's last event.
    ASSERT_EQ(json("POST", "/api/lora/caption", JsonObject{{"source", "openrouter"}}).status, 200);
    const Json end = task_end("caption");
    EXPECT_EQ(end.at("state").as_string(), "failed");
    // The count is of pictures dealt with, not of captions written: both failed and it is still 2.
    EXPECT_EQ(end.at("done").as_int64(), 2);
    EXPECT_EQ(end.at("error").as_string(), "OpenRouter ответил 401: No auth credentials found");
    EXPECT_EQ(caption_of(ids[0]), "");
    EXPECT_EQ(call("GET", "/api/lora").status, 200);
    // The whole event is dumped and searched, so the token would be found in whichever field it
    // turned up.
    for (const Json& e : events()) EXPECT_EQ(dumps_compact(e).find("sk-or-wrong"), std::string::npos);
}

TEST_F(CaptionTask, ACancelledRunKeepsWhatItWroteAndAnotherRunMayStart) {
    const auto ids = two_pictures();
    go_online();
    // Held before the start, so the run stays on a picture while the second POST and the cancel
    // arrive; a run that finished early would give neither the 409 nor a cancelled task.
    on_loop([&]() -> asio::awaitable<void> {
        engine->hold_execution();
        co_return;
    }());
    ASSERT_EQ(json("POST", "/api/lora/caption", JsonObject()).status, 200);
    // A string in current means a picture is being worked on. The emptiness test comes first
    // because back() on an empty list is undefined.
    wait_until([&] {
        const auto ev = task_events("caption");
        return !ev.empty() && ev.back().at("current").is_string();
    });
    const Reply again = json("POST", "/api/lora/caption", JsonObject());
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, R"({"detail":"Подписи уже делаются","code":"caption_running","params":{}})");
    EXPECT_EQ(call("POST", "/api/lora/cancel").body, R"({"cancelled":["caption"]})");
    EXPECT_EQ(task_end("caption").at("state").as_string(), "cancelled");
    on_loop([&]() -> asio::awaitable<void> {
        engine->release_execution();
        co_return;
    }());
    // Cancelling with nothing running is not an error: the answer is an empty list.
    EXPECT_EQ(call("POST", "/api/lora/cancel").body, R"({"cancelled":[]})");
    script_texts(JsonArray{Json("one"), Json("two")});
    // A body without a source means the local model, the same default that gives the empty body a
    // 503 when the engine is offline.
    ASSERT_EQ(json("POST", "/api/lora/caption", JsonObject()).status, 200);
    // Until the new run reports, the list still ends with the cancelled event, so the wait is for
    // "done" by name.
    wait_until([&] { return task_events("caption").back().at("state").as_string() == "done"; });
    EXPECT_NE(caption_of(ids[1]), "");
}

// One refused start; the name becomes the end of the test's name, which googletest wants unique
// and made of letters, digits and underscores.
struct CaptionRefusal {
    std::string_view name;
    std::string body;
    bool online;
    int status;
    std::string detail;
};
class CaptionRefused : public CaptionTask, public ::testing::WithParamInterface<CaptionRefusal> {};

// Both pictures are there and have no caption, so a refusal comes from the body or the engine, not
// from an empty dataset.
TEST_P(CaptionRefused, NoTaskStarts) {
    two_pictures();
    if (GetParam().online) go_online();
    const Reply r = call("POST", "/api/lora/caption", JSON_BODY, GetParam().body);
    EXPECT_EQ(r.status, GetParam().status) << r.body;
    EXPECT_EQ(body_json(r).at("detail"), Json(GetParam().detail));
    EXPECT_TRUE(task_events("caption").empty());
}

// The no_token case runs offline and still gets the token's message, so this source does not ask
// for the engine. An empty ids list is taken literally as no pictures, although two lack captions;
// leaving ids out means all such pictures.
INSTANTIATE_TEST_SUITE_P(
    Lora, CaptionRefused,
    ::testing::Values(CaptionRefusal{"engine_offline", "{}", false, 503, "Движок генерации не подключён"},
                      CaptionRefusal{"no_token", R"({"source": "openrouter"})", false, 422,
                                     "Сначала введите ключ OpenRouter в настройках"},
                      CaptionRefusal{"unknown_id", R"({"ids": ["ffffffffffff"]})", true, 404,
                                     "Картинки ffffffffffff нет в датасете"},
                      CaptionRefusal{"all_captioned", R"({"ids": []})", true, 422,
                                     "Нет картинок без подписи"}),
    [](const auto& i) { return std::string(i.param.name); });

// Needs no pictures, so it uses the plain fixture. The download's group is fixed to lora-vl, which
// keeps it apart from downloads grouped by model id, as the clean-up's are.
TEST_F(LoraRoutesTest, TheLocalModelIsInstalledUnderItsOwnGroup) {
    EXPECT_EQ(call("GET", "/api/lora/local").body, R"({"online":false,"ready":false})");
    go_online();
    const Json before = body_json(call("GET", "/api/lora/local"));
    EXPECT_TRUE(before.at("ready").as_bool());
    EXPECT_EQ(before.at("file").at("name").as_string(), "qwen3vl_4b_fp8_scaled.safetensors");
    const Json after = body_json(call("POST", "/api/lora/local/install"));
    ASSERT_EQ(after.at("downloads").as_array().size(), 1u);
    EXPECT_EQ(after.at("downloads").at(0).at("group").as_string(), "lora-vl");
    // An empty list means the answer has no mismatch with what the router declares for this route.
    EXPECT_EQ(velmora::testing::answer_faults(router, "POST", "/api/lora/local/install", after),
              std::vector<std::string>{});
    EXPECT_EQ(velmora::testing::answer_faults(router, "GET", "/api/lora/local",
                                              body_json(call("GET", "/api/lora/local"))),
              std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora::lora
