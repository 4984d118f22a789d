// The stand-in engine itself, as the client sees it: prompt checks, the
// event sequence, pictures, the token guard, restarts and scenarios.
#include "comfy/client/fixture.hpp"

#include "support/engine_standin/file_store.hpp"
#include "support/engine_standin/png.hpp"
#include "support/engine_standin/scenario.hpp"

namespace velmora::comfy::test {
namespace {

// In a case with a node_error, the faulty node must have id "1" and the output node id "2",
// because the test body looks the error up under those fixed ids.
struct CheckCase {
    std::string_view name;
    std::string prompt;
    std::string_view message;
    std::string_view node_error;  // "" when the error is not tied to a node
};

class PromptCheck : public EngineTest, public ::testing::WithParamInterface<CheckCase> {};

// The client is started but the test does not wait for it to be online. A refused prompt has to
// surface as a ComfyError from queue_prompt. FAIL() returns from the test at once, so a prompt
// that is wrongly accepted never reaches the checks below.
TEST_P(PromptCheck, RefusesWithTheEnginesErrors) {
    ComfyClient& c = make_client();
    c.start();
    try {
        run(c.queue_prompt(parse(GetParam().prompt)));
        FAIL() << "accepted";
    } catch (const ComfyError& e) {
        EXPECT_EQ(e.message(), GetParam().message);
        if (GetParam().node_error.empty()) {
            // An error about the prompt as a whole carries an empty object as details, not null.
            EXPECT_EQ(e.details(), Json(JsonObject{}));
        } else {
            // Details are keyed by node id. Each entry lists the node's own errors and the output
            // nodes that cannot run because of it.
            EXPECT_EQ(e.details().at("1").at("errors").at(0).at("type"), Json(GetParam().node_error));
            EXPECT_EQ(e.details().at("1").at("dependent_outputs"), parse(R"(["2"])"));
        }
    }
    // A refusal must leave nothing behind, so the engine may not have recorded the prompt.
    EXPECT_TRUE(engine_.prompts().empty());
}

// In value_not_in_list the output node "2" reaches the faulty loader "1" only through the decoder
// "3", yet "2" must still be reported as dependent. In required_input_missing the decoder has no
// vae input, and "2" hangs directly on it. The lambda turns each name into a test name, so names
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Standin, PromptCheck,
    ::testing::Values(
        CheckCase{"missing_node_type", R"({"1": {"class_type": "NoSuchNode", "inputs": {}}})",
                  "Node 'NoSuchNode' not found. The custom node may not be installed.", ""},
        CheckCase{"no_outputs", R"({"1": {"class_type": "EmptyLatentImage", "inputs": {}}})",
                  "Prompt has no outputs", ""},
        CheckCase{
            "value_not_in_list",
            R"({"1": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "missing.safetensors"}},)"
            R"( "3": {"class_type": "VAEDecode", "inputs": {"samples": ["4", 0], "vae": ["1", 2]}},)"
            R"( "4": {"class_type": "EmptyLatentImage", "inputs": {"width": 8, "height": 8, "batch_size": 1}},)"
            R"( "2": {"class_type": "SaveImage", "inputs": {"images": ["3", 0], "filename_prefix": "x"}}})",
            "Prompt outputs failed validation", "value_not_in_list"},
        CheckCase{"required_input_missing",
                  R"({"1": {"class_type": "VAEDecode", "inputs": {"samples": ["1", 0]}},)"
                  R"( "2": {"class_type": "PreviewImage", "inputs": {"images": ["1", 0]}}})",
                  "Prompt outputs failed validation", "required_input_missing"}),
    [](const auto& i) { return std::string(i.param.name); });

using Standin = EngineTest;

// Each event is flattened to its name plus its node, if it has one, so that the whole sequence can
// be compared in one go.
TEST_F(Standin, PromptEventsComeInTheEnginesOrder) {
    // Two steps give the two "progress 3", "preview 3" pairs in the expected list; another number
    // changes that list.
    engine_.script().steps = 2;
    ComfyClient& c = online_client();
    run(c.run(txt2img()));
    std::vector<std::string> order;
    for (const auto& s : log_.seen) {
        // Entries without an event and messages about the connection or the queue are dropped,
        // leaving just the events of the prompt.
        if (!s.event || s.event == "connection" || s.event == "status" || s.event == "feature_flags")
            continue;
        std::string line = *s.event;
        // A null node is kept as the word null: the closing "executing null" means that no node is
        // running any more. Events without the key, such as execution_start, stay a bare name.
        if (const Json* node = s.data.as_object().if_contains("node"))
            line += " " + (node->is_null() ? "null" : std::string(node->as_string()));
        order.push_back(line);
    }
    // An engine started with a preview method sends a preview after each step.
    EXPECT_EQ(order, (std::vector<std::string>{
                         "execution_start", "execution_cached", "executing 4", "executing 6", "executing 7",
                         "executing 5", "executing 3", "progress 3", "preview 3", "progress 3", "preview 3",
                         "executing 8", "executing 9", "executed 9", "execution_success", "executing null"}));
}

// As the engine: started without a preview method it sends none, whatever
// the prompt asks for.
TEST_F(Standin, StartedWithoutAPreviewMethodItSendsNoPreviews) {
    engine_.script().steps = 2;
    engine_.script().system["argv"] = parse(R"(["main.py", "--listen", "127.0.0.1"])");
    ComfyClient& c = online_client();
    // One prompt is queued with the preview argument set and one runs without it, and neither may
    // bring a preview.
    run(c.queue_prompt(txt2img(), false, true));
    run(c.run(txt2img()));
    std::size_t previews = 0, progress = 0;
    for (const auto& s : log_.seen) {
        // Each comparison adds 0 or 1.
        previews += s.event == "preview";
        progress += s.event == "progress";
    }
    // Two prompts of two steps each make 4 progress events. This shows that both really sampled,
    // so the zero below is not just the result of nothing having run.
    EXPECT_EQ(progress, 4u);
    EXPECT_EQ(previews, 0u);
}

TEST_F(Standin, PicturesTakeTheLoadedImagesSizeAndCarryTheWorkflow) {
    ComfyClient& c = online_client();
    // Unequal sides, 40 by 30, make a swap of width and height show up.
    const std::string source = standin::render_picture(40, 30, 1, {});
    const std::string name = run(c.upload_image(source, "src.png"));
    Json prompt = parse(R"({"1": {"class_type": "LoadImage", "inputs": {"image": ""}},)"
                        R"( "2": {"class_type": "PreviewImage", "inputs": {"images": ["1", 0]}}})");
    // The prompt uses the name the upload returned, since the store may file a picture under
    // another name than the one sent.
    prompt.at("1").at("inputs").as_object()["image"] = name;
    const std::string pid = run(c.queue_prompt(prompt));
    // queue_prompt gives back just the id, so the test waits for the run to succeed before it
    // reads the history.
    run(log_.wait_for([&] { return log_.count("execution_success") == 1; }));
    const JsonObject entry = run(c.history(pid));
    const auto image = run(c.first_image(entry));
    ASSERT_TRUE(image);
    EXPECT_EQ(standin::png_size(*image), (std::pair<std::uint32_t, std::uint32_t>{40, 30}));
    // Pictures of a PreviewImage node are filed as "temp".
    EXPECT_EQ(entry.at("outputs").at("2").at("images").at(0).at("type"), Json("temp"));
}

TEST_F(Standin, PreviewsAsAskedFollowTheSocketsFeatureFlags) {
    engine_.script().steps = 1;
    ComfyClient& c = online_client();
    run(c.queue_prompt(txt2img(), false, true));
    run(log_.wait_for([&] { return log_.count("execution_success") == 1; }));
    // The single step must give exactly one preview. Without this check the loop below would pass
    // with no preview at all.
    ASSERT_EQ(log_.count("preview"), 1u);
    for (const auto& s : log_.seen) {
        if (s.event != "preview") continue;
        EXPECT_EQ(s.data.at("mime"), Json("image/png"));
        EXPECT_EQ(s.data.at("node"), Json("3"));
        // The bytes must hold a PNG whose size can be read, not merely be labelled as one.
        EXPECT_TRUE(standin::png_size(s.data.at("bytes").as_string()));
    }
}

TEST_F(Standin, WrongTokenIsRefused) {
    // The second engine expects the token "right", while the client below is given "wrong".
    const standin::EngineStandin& guarded = other_engine("right");
    ComfyClient& c = make_client("wrong", fast(), guarded.url());
    c.start();
    try {
        run(c.get_json("/system_stats"));
        FAIL();
    } catch (const ComfyError& e) {
        EXPECT_EQ(e.message(), "GET /system_stats -> HTTP 403");
    }
    // The client is stopped before the log is read, so the check covers its whole life: it never
    // reported a connection.
    run(c.stop());
    EXPECT_TRUE(log_.connections().empty());
}

TEST_F(Standin, RestartForgetsTheQueueAndTheHistory) {
    ComfyClient& c = online_client();
    const JsonObject entry = run(c.run(txt2img()));
    // The history entry keeps the prompt id at index 1 of its "prompt" array.
    const std::string pid(entry.at("prompt").at(1).as_string());
    // Execution is held so that the second prompt is still unfinished when the engine restarts.
    // Otherwise it could end by itself and the list of active ids would be empty without the
    // restart having cleared it.
    engine_.hold_execution();
    run(c.queue_prompt(txt2img()));
    run(engine_.restart());
    engine_.release_execution();
    // The questions below are asked after the third connection entry is in the log, so that they
    // reach the engine after its restart.
    run(log_.wait_connections(3));
    // The first prompt had finished and the second had not, so the two checks cover the history
    // and the queue separately.
    EXPECT_EQ(run(c.history(pid)), JsonObject{});
    EXPECT_TRUE(run(c.active_prompt_ids()).empty());
}

// Without overwrite, equal bytes under a taken name reuse the file, while other bytes get the next
// free number: "two" becomes a (1).png, and "three" skips that to become a (2).png. With
// overwrite, "four" replaces "one" under the plain name.
TEST(FileStore, UploadsWithoutOverwriteKeepIdenticalFilesAndNumberOthers) {
    standin::FileStore files;
    EXPECT_EQ(files.put_upload("input", "", "a.png", "one", false), "a.png");
    EXPECT_EQ(files.put_upload("input", "", "a.png", "one", false), "a.png");
    EXPECT_EQ(files.put_upload("input", "", "a.png", "two", false), "a (1).png");
    EXPECT_EQ(files.put_upload("input", "", "a.png", "three", false), "a (2).png");
    EXPECT_EQ(files.put_upload("input", "", "a.png", "four", true), "a.png");
    // get returns a null pointer for a file it does not have, so this must hold before the next
    // line dereferences it.
    ASSERT_NE(files.get("input", "", "a.png"), nullptr);
    EXPECT_EQ(*files.get("input", "", "a.png"), "four");
    EXPECT_EQ(files.get("input", "", "none.png"), nullptr);
}

TEST_F(Standin, ListsTheSystemsEngineNodesOnlyWhenAsked) {
    ComfyClient& c = online_client();
    // By default the script leaves these nodes out of the listing.
    EXPECT_FALSE(run(c.object_info())->as_object().contains("VelmoraKreaSteer"));

    // The script is changed while the engine is running, and the next listing has to reflect it.
    engine_.script().velmora_nodes = true;
    const Json info = *run(c.object_info(true));
    for (const char* name : {"VelmoraKrea2Control", "VelmoraKreaSteer", "VelmoraTextGenerateStream"})
        EXPECT_TRUE(info.as_object().contains(name)) << name;
    EXPECT_EQ(info.at("VelmoraKreaSteer").at("python_module"), Json("custom_nodes.velmora_krea_steer"));
    EXPECT_EQ(info.at("VelmoraKrea2Control").at("input").at("required").at("lora_name").at(0),
              parse(R"(["detail_tweaker.safetensors"])"));

    // A steer node between the prompt encoder and the sampler runs as a pass-through.
    Json prompt = txt2img();
    // The seed is 2^64 - 1, the largest unsigned 64-bit value, which does not fit a signed integer
    // and must still be accepted. The node's id is a word, as ids are plain string keys.
    prompt.as_object()["steer"] = parse(R"({"class_type": "VelmoraKreaSteer", "inputs": {"conditioning": ["6", 0],)"
                                        R"( "seed": 18446744073709551615, "noise_strength": 0.22, "switchover": 0.22}})");
    // The sampler "3" now takes its positive input from the steer node, which itself reads from
    // the encoder "6".
    prompt.at("3").at("inputs").as_object()["positive"] = parse(R"(["steer", 0])");
    const Json hist = run(c.run(prompt));
    EXPECT_EQ(hist.at("status").at("status_str"), Json("success"));
}

TEST(Scenario, ChangesTheDefaultScript) {
    const standin::Script s = standin::load_scenario(parse(R"({
        "steps": 5, "step_delay": 0.25, "previews": "plain",
        "models": {"checkpoints": ["only.safetensors"]},
        "devices": [], "userdata": {"workflows/a.json": {"nodes": []}},
        "failure": {"node": "KSampler"}, "velmora_nodes": true, "gguf_nodes": true, "answer_delays": {"POST /queue": 0.5}})"));
    EXPECT_EQ(s.steps, 5);
    // Scenario times are in seconds: 0.25 becomes 250 ms here, and the 0.5 of the answer delay
    // becomes 500 ms below.
    EXPECT_EQ(s.step_delay, std::chrono::milliseconds(250));
    EXPECT_EQ(s.previews, standin::Previews::plain);
    // A model list replaces the loader's choices in the catalogue instead of adding to them.
    EXPECT_EQ(s.catalogue.at("CheckpointLoaderSimple").at("input").at("required").at("ckpt_name").at(0),
              parse(R"(["only.safetensors"])"));
    // An empty list counts as a value: the engine then has no devices, rather than the default
    // ones.
    EXPECT_TRUE(s.devices.empty());
    // User data is stored as text, so it is parsed again and compared as JSON, whatever its
    // spacing.
    EXPECT_EQ(parse(s.userdata.at("workflows/a.json")), parse(R"({"nodes": []})"));
    ASSERT_TRUE(s.failure);
    EXPECT_EQ(s.failure->node, "KSampler");
    EXPECT_TRUE(s.velmora_nodes);
    EXPECT_TRUE(s.gguf_nodes);
    EXPECT_EQ(s.answer_delays.at("POST /queue"), std::chrono::milliseconds(500));
    // A negative delay and an unknown key are both errors, so a misspelt "stepz" cannot quietly
    // leave the default in force.
    EXPECT_THROW(standin::load_scenario(parse(R"({"answer_delays": {"POST /queue": -1}})")), standin::ScenarioError);
    EXPECT_THROW(standin::load_scenario(parse(R"({"stepz": 1})")), standin::ScenarioError);
}

}  // namespace
}  // namespace velmora::comfy::test
