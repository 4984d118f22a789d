// The clean-up: the edit models with their state, the recommended build and
// its install, and the task that runs the edit graph on the stand-in engine
// for each picture, keeping the original for the undo; done, failed and
// cancelled.
#include "lora/routes/lora_routes_fixture.hpp"

namespace velmora::lora {
namespace {

using namespace testing;

const std::string KLEIN = "flux3-image-klein-int8-convrot.safetensors";

// The stand-in with FLUX.3 Klein installed and the nodes its edit mode needs.
standin::Script edit_script(bool reference_node = true) {
    standin::Script s = prompt::test::text_script();
    s.models["diffusion_models"] = JsonArray{Json(KLEIN)};
    s.models["text_encoders"] = JsonArray{Json("qwen3vl_4b_int8_convrot.safetensors")};
    s.models["vae"] = JsonArray{Json("flux2-vae.safetensors")};
    // The catalogue is built from the model lists, so those are filled in first. This assignment
    // also replaces the whole catalogue, so the changes to single nodes have to come after it.
    s.catalogue = standin::default_catalogue(s.models);
    // The preset samples with er_sde.
    s.catalogue.at("KSampler")
        .at("input")
        .at("required")
        .at("sampler_name")
        .at(0)
        .as_array()
        .emplace_back("er_sde");
    // A copy of an existing node serves as the template: its input is replaced for each new node,
    // and the other fields are kept unless set below.
    JsonObject node = s.catalogue.at("ConditioningZeroOut").as_object();
    // With false the node is missing from the catalogue while the models stay installed, so the
    // engine lacks nothing but this ability.
    if (reference_node) {
        node["input"] = parse(R"({"required": {"conditioning": ["CONDITIONING"], "latent": ["LATENT"]}})");
        s.catalogue["ReferenceLatent"] = node;
    }
    // The same copy is used again. Its output changes to LATENT after ReferenceLatent has been
    // stored, so that node keeps the output it took from the template.
    node["input"] =
        parse(R"({"required": {"width": ["INT", {"default": 1024}], "height": ["INT", {"default": 1024}],)"
              R"( "batch_size": ["INT", {"default": 1}]}})");
    node["output"] = JsonArray{"LATENT"};
    s.catalogue["EmptyFlux2LatentImage"] = node;
    return s;
}

class CleanTask : public LoraRoutesTest {
protected:
    // The default argument gives the tests an engine that can edit; a subclass passes another
    // script through the same constructor.
    explicit CleanTask(standin::Script s = edit_script()) : LoraRoutesTest(std::move(s)) {}
    std::vector<std::string> pictures() {
        return upload({{"files", "a.png", picture(48, 32)}, {"files", "b.png", picture(32, 32)}});
    }
};

TEST_F(CleanTask, TheEditModelsAndTheToolsStateComeFromTheCatalog) {
    // Asked before go_online, the route still answers 200-style data with the instruction in it,
    // so the page can show the tool without an engine.
    const Json offline = body_json(call("GET", "/api/lora/clean"));
    EXPECT_FALSE(offline.at("online").as_bool());
    EXPECT_FALSE(offline.at("ready").as_bool());
    EXPECT_EQ(offline.at("instruction").as_string(),
              "remove watermarks, logos and text; keep everything else unchanged");
    go_online();
    const Json listed = body_json(call("GET", "/api/lora/edit-models"));
    // Keyed by id, so the order of the list does not matter. Reading with at() throws on a missing
    // model, where operator[] would quietly add a false.
    std::map<std::string, bool> installed;
    for (const Json& m : listed.at("models").as_array()) {
        EXPECT_TRUE(catalog::EDIT_FAMILIES().contains(std::string(m.at("family").as_string())));
        installed[std::string(m.at("id").as_string())] = m.at("installed").as_bool();
    }
    EXPECT_TRUE(installed.at("flux3-klein"));
    EXPECT_FALSE(installed.at("moss-image"));
    const Json state = body_json(call("GET", "/api/lora/clean"));
    EXPECT_EQ(state.at("id").as_string(), "flux3-klein") << "the first installed one";
    EXPECT_TRUE(state.at("ready").as_bool());
    EXPECT_FALSE(state.at("variant").as_string().empty());
    EXPECT_FALSE(state.at("reason").as_string().empty());
    // sdxl is a family the dataset can be set to, but not a model that edits, so it is refused by
    // name.
    const Reply unknown = call("GET", "/api/lora/clean?model=sdxl");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(
        unknown.body,
        R"({"detail":"Эта модель не умеет править картинки: sdxl","code":"unknown_edit_model","params":{"model":"sdxl"}})");
}

TEST_F(CleanTask, InstallQueuesTheRecommendedBuildUnderTheModelsGroup) {
    go_online();
    settings.hf_token = "hf_test";
    // edit_script does not install this model, so there is something left to download.
    const Reply r = json("POST", "/api/lora/clean/install", JsonObject{{"model", "moss-image"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const Json answer = body_json(r);
    // Asserted before the loop, because a loop over an empty list would check nothing and pass.
    ASSERT_FALSE(answer.at("downloads").as_array().empty());
    for (const Json& d : answer.at("downloads").as_array())
        EXPECT_EQ(d.at("group").as_string(), "moss-image");
    // The state has to be asked for with the same model, since without one it describes the first
    // installed model.
    const Json state = body_json(call("GET", "/api/lora/clean?model=moss-image"));
    EXPECT_EQ(state.at("downloads").as_array().size(), answer.at("downloads").as_array().size());
    EXPECT_EQ(velmora::testing::answer_faults(router, "POST", "/api/lora/clean/install", answer),
              std::vector<std::string>{});
    EXPECT_EQ(velmora::testing::answer_faults(router, "GET", "/api/lora/clean", state),
              std::vector<std::string>{});
}

TEST_F(CleanTask, EachPictureIsEditedAndTheUndoBringsTheOriginalBack) {
    const auto ids = pictures();
    // Read before the run, which replaces the file; the later comparisons all rest on these bytes.
    const std::string before = read_file(*store.file(ids[0]));
    go_online();
    // Just the first picture is named. The second is the control and must still be unmarked after
    // the run.
    const Reply r = json("POST", "/api/lora/clean", JsonObject{{"ids", JsonArray{Json(ids[0])}}});
    ASSERT_EQ(r.status, 200) << r.body;
    const Json end = task_end("clean");
    ASSERT_EQ(end.at("state").as_string(), "done") << dumps_compact(end);
    const std::string graph = last_graph();
    // The body gave no instruction, so finding this text in the graph shows that the default one
    // was used, and the reference node shows that the edit graph was built.
    EXPECT_NE(graph.find("ReferenceLatent"), std::string::npos);
    EXPECT_NE(graph.find("remove watermarks, logos and text"), std::string::npos);
    const auto rec = store.image(ids[0]);
    EXPECT_TRUE(rec->at("cleaned").as_bool());
    // The working file has changed while the kept original is the same byte for byte, both on disk
    // and when served with original=1.
    EXPECT_NE(read_file(*store.file(ids[0])), before);
    EXPECT_EQ(read_file(*store.original(ids[0])), before);
    EXPECT_EQ(call("GET", "/api/lora/images/" + ids[0] + "?original=1").body, before);
    EXPECT_FALSE(store.image(ids[1])->at("cleaned").as_bool());

    const Reply undo = json("PATCH", "/api/lora", JsonObject{{"undo_clean", JsonArray{Json(ids[0])}}});
    ASSERT_EQ(undo.status, 200) << undo.body;
    EXPECT_FALSE(body_json(undo).at("images").at(0).at("cleaned").as_bool());
    // Equal bytes, not just an equal picture: the undo brings back the kept file and does not
    // encode it anew.
    EXPECT_EQ(read_file(*store.file(ids[0])), before);
}

TEST_F(CleanTask, AnEngineFailureFailsTheTaskAndACancelStopsIt) {
    const auto ids = pictures();
    go_online();
    // Set on the loop, like the other changes to the engine's state in these tests.
    on_loop([&]() -> asio::awaitable<void> {
        engine->script().failure = standin::ExecutionFailure{"ksampler"};
        co_return;
    }());
    const JsonObject both{{"ids", JsonArray{Json(ids[0]), Json(ids[1])}}};
    ASSERT_EQ(json("POST", "/api/lora/clean", both).status, 200);
    const Json failed = task_end("clean");
    EXPECT_EQ(failed.at("state").as_string(), "failed");
    EXPECT_FALSE(failed.at("error").is_null());
    // A failed edit must not mark the picture as cleaned, or the page would offer an undo for a
    // change that was not made.
    EXPECT_FALSE(store.image(ids[0])->at("cleaned").as_bool());

    // The failure is cleared along with setting the hold; left in place, it would end the next run
    // as failed instead of letting it wait to be cancelled.
    on_loop([&]() -> asio::awaitable<void> {
        engine->script().failure.reset();
        engine->hold_execution();
        co_return;
    }());
    ASSERT_EQ(json("POST", "/api/lora/clean", both).status, 200);
    // The first run's failed event is already in the list, so back() has an element, and the state
    // is checked together with current to be sure the event belongs to the new run.
    wait_until([&] {
        return task_events("clean").back().at("state").as_string() == "running" &&
               task_events("clean").back().at("current").is_string();
    });
    EXPECT_EQ(json("POST", "/api/lora/clean", both).status, 409);
    EXPECT_EQ(call("POST", "/api/lora/cancel").body, R"({"cancelled":["clean"]})");
    EXPECT_EQ(task_end("clean").at("state").as_string(), "cancelled");
    // Lets the held execution go after the task has ended, before the last request checks that the
    // server still answers.
    on_loop([&]() -> asio::awaitable<void> {
        engine->release_execution();
        co_return;
    }());
    EXPECT_EQ(call("GET", "/api/lora").status, 200);
}

// One refused start: what is sent, whether the engine is connected, and the status and text
// expected back.
struct CleanRefusal {
    std::string_view name;
    std::string body;  // @ID@: a picture's id
    bool online;
    int status;
    std::string detail;
};
class CleanRefused : public CleanTask, public ::testing::WithParamInterface<CleanRefusal> {};

TEST_P(CleanRefused, NoTaskStarts) {
    const auto ids = pictures();
    if (GetParam().online) go_online();
    std::string body = GetParam().body;
    // The id is known only after the upload, so the table holds a placeholder of four characters,
    // hence the 4. A body without it, as in no_ids, is sent unchanged.
    if (const auto at = body.find("@ID@"); at != std::string::npos) body.replace(at, 4, ids[0]);
    const Reply r = call("POST", "/api/lora/clean", JSON_BODY, body);
    EXPECT_EQ(r.status, GetParam().status) << r.body;
    EXPECT_EQ(body_json(r).at("detail"), Json(GetParam().detail));
    EXPECT_TRUE(task_events("clean").empty());
}

// Each case is wrong in one way: the offline one names a real picture, and the model ones run
// online with a real picture, so the refusal can be traced to the model. An unknown edit model is
// a 404, a known one that is not installed a 422.
INSTANTIATE_TEST_SUITE_P(
    Lora, CleanRefused,
    ::testing::Values(CleanRefusal{"no_ids", "{}", true, 422, "Выберите картинки для очистки"},
                      CleanRefusal{"engine_offline", R"({"ids": ["@ID@"]})", false, 503,
                                   "Движок генерации не подключён"},
                      CleanRefusal{"not_installed", R"({"ids": ["@ID@"], "model": "moss-image"})", true, 422,
                                   "Сначала скачайте модель MOSS-Image"},
                      CleanRefusal{"not_an_edit_model", R"({"ids": ["@ID@"], "model": "sdxl"})", true, 404,
                                   "Эта модель не умеет править картинки: sdxl"}),
    [](const auto& i) { return std::string(i.param.name); });

class CleanOnAnOldEngine : public CleanTask {
protected:
    CleanOnAnOldEngine() : CleanTask(edit_script(false)) {}
};

// The model is installed and the picture exists, so the missing node is the one reason left. The
// whole body is compared because the page needs the code and the model's name as well as the text.
TEST_F(CleanOnAnOldEngine, AnEngineWithoutTheReferenceNodeIsToldToUpdate) {
    const auto ids = pictures();
    go_online();
    const Reply r = json("POST", "/api/lora/clean", JsonObject{{"ids", JsonArray{Json(ids[0])}}});
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(
        r.body,
        R"({"detail":"Движок генерации не умеет править картинки моделью FLUX.3 Klein: обновите его","code":"edit_not_supported","params":{"name":"FLUX.3 Klein"}})");
}

}  // namespace
}  // namespace velmora::lora
