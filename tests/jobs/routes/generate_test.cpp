#include "jobs/routes/generate_fixture.hpp"

#include "core/py.hpp"
#include "image/pixels.hpp"
#include "support/engine_standin/png.hpp"

namespace velmora::jobs::test {
namespace {

using image::testing::decode_png;
using image::testing::Decoded;

// Takes the refusal text out of an error body, where it stands under "detail". Callers compare it
// word for word, so a changed message breaks them.
Json detail(const Reply& r) {
    return parse(r.body).at("detail");
}

// Seeds of the sampler in the prompts the engine accepted, in order.
std::vector<std::int64_t> sampler_seeds(const std::vector<Json>& prompts) {
    std::vector<std::int64_t> out;
    for (const Json& p : prompts)
        out.push_back(p.at("prompt").at("ksampler").at("inputs").at("seed").as_int64());
    return out;
}

// go_online is deliberately not called here. The workflow id "nope" does not exist either, yet the
// answer is 503 and not 404: the engine is checked before the workflow is looked up.
TEST_F(GenerateTest, OfflineTheEngineRoutesRefuseAndTheListAnswers) {
    const Reply gen = post_generate({{"payload", R"({"workflow_id": "nope"})"}});
    EXPECT_EQ(gen.status, 503);
    EXPECT_EQ(detail(gen), "Движок генерации недоступен");
    const Reply wf = call("GET", "/api/workflow?id=builtin:sd15");
    EXPECT_EQ(wf.status, 503);
    EXPECT_EQ(detail(wf), "Движок генерации недоступен");
    // The list is not an error while offline: it answers 200 with an empty array, and a refresh
    // succeeds too.
    const Reply list = call("GET", "/api/workflows");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(parse(list.body), (JsonObject{{"workflows", JsonArray{}}}));
    EXPECT_EQ(call("POST", "/api/workflows/refresh").status, 200);
    EXPECT_EQ(parse(call("GET", "/api/jobs").body), (JsonObject{{"jobs", JsonArray{}}}));
    // Cancelling looks for the job, not for the engine, so an unknown id gets its own message even
    // while offline.
    EXPECT_EQ(detail(call("POST", "/api/jobs/abc/cancel")), "Job not found");
}

// One refused request: the form parts to send, then the status and exact detail expected. A
// payload may hold "@DIR@", which the test replaces with its temporary folder, as that path is
// known only at run time.
struct RefusalCase {
    std::string_view name;
    std::vector<Field> fields;
    int status;
    std::string detail;
};
class Refusal : public GenerateTest, public ::testing::WithParamInterface<RefusalCase> {};
// Runs every case against an online engine, so that none of them is answered by the 503 for a
// missing engine.
TEST_P(Refusal, AnswersInItsOrder) {
    const auto p = dir_.path() / "odd.json";
    // The stream is a temporary that closes at the end of this statement, so the whole workflow is
    // on disk before a request reads it. Neither of its node classes is known to the engine.
    std::ofstream(p)
        << R"({"1": {"class_type": "NoSuchNode", "inputs": {}}, "2": {"class_type": "Other", "inputs": {}}})";
    // A "local:" id is served only from a configured folder: odd.json inside this one gets as far
    // as the node check, while /elsewhere/x.json is refused as unavailable.
    settings_.workflow_dirs = {dir_.path().string()};
    go_online();
    // A copy, because the parameter is const and the placeholder has to be filled in.
    std::vector<Field> fields = GetParam().fields;
    for (Field& f : fields)
        if (f.name == "payload") {
            // The 5 below is the length of "@DIR@". Only the first occurrence in a payload is
            // replaced.
            const auto at = f.content.find("@DIR@");
            if (at != std::string::npos) f.content.replace(at, 5, dir_.path().string());
        }
    const Reply r = post_generate(fields);
    ASSERT_EQ(r.status, GetParam().status) << r.body;
    EXPECT_EQ(detail(r), Json(GetParam().detail));
    // A refusal must come before anything is queued, so the engine may not have received a single
    // prompt.
    EXPECT_TRUE(engine_->prompts().empty());
}
// An 8 by 8 picture that decodes. The cases using it get past the slot and image checks, which
// leaves the count or the seed as the reason for the refusal.
const std::string CANVAS = rgb(8, 8);
// The cases pin which check answers. A payload that is not a JSON object gives 400, but a missing
// payload counts as an empty workflow id and gives 404, with nothing after the colon. A slot part
// sent without a file name is plain text and counts as no picture (422), while a file with
// undecodable content gives 415. All missing node classes are named in one message, joined by
// commas.
INSTANTIATE_TEST_SUITE_P(
    Generate, Refusal,
    ::testing::Values(
        RefusalCase{"not_json", {{"payload", "{oops"}}, 400, "Invalid payload"},
        RefusalCase{"not_an_object", {{"payload", "[1]"}}, 400, "Invalid payload"},
        RefusalCase{"no_payload", {}, 404, "Workflow unavailable: "},
        RefusalCase{"refused_path",
                    {{"payload", R"({"workflow_id": "local:/elsewhere/x.json"})"}},
                    404,
                    "Workflow unavailable: /elsewhere/x.json"},
        RefusalCase{"missing_nodes",
                    {{"payload", R"({"workflow_id": "local:@DIR@/odd.json"})"}},
                    422,
                    "Missing custom nodes: NoSuchNode, Other"},
        RefusalCase{"slot_without_picture",
                    {{"payload", R"({"workflow_id": "builtin:sd15"})"}},
                    422,
                    "\u201cCanvas\u201d needs an image from the canvas"},
        RefusalCase{"slot_sent_as_text",
                    {{"payload", R"({"workflow_id": "builtin:sd15"})"}, {"image:canvas", "text"}},
                    422,
                    "\u201cCanvas\u201d needs an image from the canvas"},
        RefusalCase{"undecodable_picture",
                    {{"payload", R"({"workflow_id": "builtin:sd15"})"}, {"image:canvas", "junk", "c.png"}},
                    415,
                    "Not an image"},
        RefusalCase{"count_not_a_number",
                    {{"payload", R"({"workflow_id": "builtin:sd15", "count": "many"})"},
                     {"image:canvas", CANVAS, "c.png"}},
                    400,
                    "Invalid payload"},
        RefusalCase{"fixed_seed_not_a_number",
                    {{"payload", R"({"workflow_id": "builtin:sd15", "values": {"seed": "abc"}})"},
                     {"image:canvas", CANVAS, "c.png"}},
                    400,
                    "Invalid payload"}),
    [](const auto& i) { return std::string(i.param.name); });

// A slot without its picture names its form part, for a form to show the
// refusal at the slot.
TEST_F(GenerateTest, ASlotWithoutItsPictureNamesItsFormPart) {
    go_online();
    const Reply r = post_generate({{"payload", R"({"workflow_id": "builtin:sd15"})"}});
    ASSERT_EQ(r.status, 422) << r.body;
    // The whole body is compared, so an extra or missing key fails too. "field" repeats the name
    // of the form part exactly as a client would send it.
    EXPECT_EQ(parse(r.body), (JsonObject{{"detail", "\u201cCanvas\u201d needs an image from the canvas"},
                                         {"code", "slot_without_image"},
                                         {"params", JsonObject{{"slot_label", "Canvas"}}},
                                         {"field", "image:canvas"}}));
}

// A fixed seed belongs to the first run and each later run adds one: seed 42 with count 3 gives
// 42, 43, 44. The sequence is checked in the stored runs and again in the prompts sent.
TEST_F(GenerateTest, FixedSeedsCountUpPerRun) {
    go_online();
    const Reply r = generate_sd15(JsonObject{{"count", 3}, {"values", JsonObject{{"seed", 42}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    const Json job = parse(r.body);
    EXPECT_EQ(job.at("total"), 3);
    std::vector<std::int64_t> seeds;
    for (const jobs::Run& run : runs_of(std::string(job.at("id").as_string())))
        seeds.push_back(run.seed.as_int64());
    EXPECT_EQ(seeds, (std::vector<std::int64_t>{42, 43, 44}));
    // The reply does not wait for the runs to be submitted, so this polls until the third prompt
    // is there. Each sleep gives the loop back to the server, which needs it to send the prompts.
    server_.on_loop([this]() -> asio::awaitable<void> {
        while (engine_->prompts().size() < 3) co_await net::sleep_for(5ms);
    }());
    EXPECT_EQ(sampler_seeds(engine_->prompts()), (std::vector<std::int64_t>{42, 43, 44}));
}

// A seed as the client sends it and the rule it must fall under: fixed, or drawn for each run.
struct SeedCase {
    std::string_view name;
    std::string_view seed;     // JSON text; empty: no seed at all
    std::optional<int> first;  // the first run's seed; none: drawn
};
class SeedRule : public GenerateTest, public ::testing::WithParamInterface<SeedCase> {};
TEST_P(SeedRule, FixedOrDrawnPerRun) {
    go_online();
    JsonObject values;
    // The key is left out only for the "absent" case. JSON null and the JSON text "" are sent as
    // they are, since they mean something else: they ask for a drawn seed, while an absent key
    // keeps the preset's own.
    if (!GetParam().seed.empty()) values["seed"] = parse(GetParam().seed);
    const Reply r = generate_sd15(JsonObject{{"count", 2}, {"values", values}});
    ASSERT_EQ(r.status, 200) << r.body;
    const auto runs = runs_of(std::string(parse(r.body).at("id").as_string()));
    ASSERT_EQ(runs.size(), 2u);
    // This asks whether a first seed is given, not whether it is nonzero, so the preset's seed 0
    // takes the fixed branch.
    if (!GetParam().first) {
        for (const jobs::Run& run : runs) {
            // Drawn seeds start at 1 and may equal MAX_SEED.
            EXPECT_GE(run.seed.as_int64(), 1);
            EXPECT_LE(run.seed.as_int64(), apply::MAX_SEED);
        }
        // Fails if one draw were used for both runs.
        EXPECT_NE(runs[0].seed, runs[1].seed);
    } else {
        // Text "7" gives 7 and 8; the absent seed gives 0 and 1.
        EXPECT_EQ(runs[0].seed, *GetParam().first);
        EXPECT_EQ(runs[1].seed, *GetParam().first + 1);
    }
}
INSTANTIATE_TEST_SUITE_P(Generate, SeedRule,
                         ::testing::Values(SeedCase{"text_seven", R"("7")", 7},
                                           SeedCase{"minus_one", "-1", {}},
                                           SeedCase{"minus_one_real", "-1.0", {}},
                                           SeedCase{"null", "null", {}}, SeedCase{"empty_text", R"("")", {}},
                                           // The preset's own seed, 0.
                                           SeedCase{"absent", "", 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// Saves a text-to-image workflow with seed 42 in the engine's user folder
// as "fox.json".
void save_fox(standin::EngineStandin& engine) {
    // The request id "comfy:fox.json" leads to this entry; the "workflows/" prefix is part of the
    // key but not of the id. Both callers save before they go online.
    engine.script().userdata["workflows/fox.json"] = dumps(standin::txt2img_prompt(64, 64, 42));
}

// Seeds of node "3" (the saved workflow's sampler) in the accepted prompts.
std::vector<std::int64_t> saved_seeds(const std::vector<Json>& prompts) {
    std::vector<std::int64_t> out;
    for (const Json& p : prompts) out.push_back(p.at("prompt").at("3").at("inputs").at("seed").as_int64());
    return out;
}

// Only a prompt is sent, so the seed 42 stored in the file is kept for the first run and counted
// up to 43 for the second. It is neither drawn anew nor repeated.
TEST_F(GenerateTest, ASavedWorkflowRunsWithItsOwnSeedWhenTheRequestNamesNone) {
    save_fox(*engine_);
    go_online();
    const Reply r = post_generate({{"payload", R"({"workflow_id": "comfy:fox.json", "count": 2,
                                                   "values": {"prompt": "a fox"}})"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Both prompts must have reached the engine before their seeds can be compared.
    server_.on_loop([this]() -> asio::awaitable<void> {
        while (engine_->prompts().size() < 2) co_await net::sleep_for(5ms);
    }());
    EXPECT_EQ(saved_seeds(engine_->prompts()), (std::vector<std::int64_t>{42, 43}));
}

// Each value another takes the place of is a warning of the run, which the
// job lists; what is converted without a change of meaning is not.
TEST_F(GenerateTest, ValuesReplacedByOthersAreTheJobsWarnings) {
    save_fox(*engine_);
    go_online();
    // Each value takes a different way: "abc" is no number and falls back to 20, -5 is moved to
    // the limit 0.0, the unknown model is exchanged for an available one, and " 12 " is read as 12
    // once its spaces are ignored.
    const Reply r = post_generate({{"payload", R"({"workflow_id": "comfy:fox.json",
        "values": {"steps": "abc", "cfg": -5, "model": "missing.safetensors", "seed": " 12 "}})"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string id(parse(r.body).at("id").as_string());
    const auto runs = runs_of(id);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].values.at("steps"), 20);
    // The number was recovered from the text, so this value has no entry in the warnings below.
    EXPECT_EQ(runs[0].values.at("seed"), 12);
    // One warning per replaced value, each with the field's label, the value sent and the value
    // taken. The array is compared whole, so order matters and a fourth warning would fail.
    EXPECT_EQ(parse(r.body).at("warnings"), parse(R"(["«Steps»: «abc» не число — взято «20»",
                        "«CFG»: «-5» вне пределов — взято «0.0»",
                        "«Model»: «missing.safetensors» нет среди вариантов — взято «sd_xl_base_1.0.safetensors»"])"));
    // The warnings are kept with the job and not only returned once, so a client that loads the
    // list later sees the same ones.
    EXPECT_EQ(parse(call("GET", "/api/jobs").body).at("jobs").at(0).at("warnings"),
              parse(r.body).at("warnings"));
}

// A requested count and the number of runs it must lead to. A null count stands for a payload
// without that key.
struct CountCase {
    std::string_view name;
    Json count;
    std::int64_t runs;
};
class CountRule : public GenerateTest, public ::testing::WithParamInterface<CountCase> {};
// Only numbers out of range are corrected here; a count that is no number is refused with 400 in
// the Refusal cases.
TEST_P(CountRule, KeptWithinTheBatch) {
    go_online();
    JsonObject payload;
    if (!GetParam().count.is_null()) payload["count"] = GetParam().count;
    const Reply r = generate_sd15(payload);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse(r.body).at("total"), GetParam().runs);
}
// The batch is held between 1 and 16: 0 and -3 become 1, 17 becomes 16, and a missing count means
// 1.
INSTANTIATE_TEST_SUITE_P(Generate, CountRule,
                         ::testing::Values(CountCase{"missing", nullptr, 1}, CountCase{"zero", 0, 1},
                                           CountCase{"negative", -3, 1}, CountCase{"too_many", 17, 16}),
                         [](const auto& i) { return std::string(i.param.name); });

// Memory of the main device in GiB and the decoder expected for it. The tile size is compared only
// when tiled is true, so the zeros in the other cases have no effect.
struct TileCase {
    std::string_view name;
    double total_gib, free_gib;
    bool tiled;
    std::int64_t tile;
};
class Tiling : public GenerateTest, public ::testing::WithParamInterface<TileCase> {};
// The memory decides whether the "decode" node becomes a VAEDecodeTiled, and with what tile size.
TEST_P(Tiling, SizedByTheLargestDevice) {
    constexpr double GIB = 1073741824.0;
    // The small device is listed first and is the same in every case. A route that took the first
    // device, rather than the one with the most memory, would treat all cases alike and fail some
    // of them.
    engine_->script().devices = JsonArray{
        JsonObject{
            {"name", "small"}, {"vram_total", std::int64_t(2 * GIB)}, {"vram_free", std::int64_t(GIB)}},
        JsonObject{{"name", "main"},
                   {"vram_total", std::int64_t(GetParam().total_gib * GIB)},
                   {"vram_free", std::int64_t(GetParam().free_gib * GIB)}}};
    go_online();
    const Reply r = generate_sd15({});
    ASSERT_EQ(r.status, 200) << r.body;
    const auto runs = runs_of(std::string(parse(r.body).at("id").as_string()));
    ASSERT_EQ(runs.size(), 1u);
    const JsonObject& decode = runs[0].api_prompt.at("decode").as_object();
    EXPECT_EQ(decode.at("class_type") == "VAEDecodeTiled", GetParam().tiled);
    if (GetParam().tiled) {
        EXPECT_EQ(decode.at("inputs").at("tile_size"), GetParam().tile);
    }
}
// Total and free memory both count. 8 GiB in total gives tiles of 512 even with 7 free. Of 24 GiB,
// 2 free gives 512, 3 and exactly 4 free give 768, and 20 free needs no tiles. A free amount of 0
// is read as not reported, not as a full device, so it does not cause tiling.
INSTANTIATE_TEST_SUITE_P(Generate, Tiling,
                         ::testing::Values(TileCase{"large_and_free", 24, 20, false, 0},
                                           TileCase{"eight_gib", 8, 7, true, 512},
                                           TileCase{"little_free", 24, 2, true, 512},
                                           TileCase{"some_free", 24, 3, true, 768},
                                           TileCase{"exactly_four_free", 24, 4, true, 768},
                                           TileCase{"twelve_without_control", 12, 6, false, 0},
                                           TileCase{"zero_free_is_unknown", 24, 0, false, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(GenerateTest, MaskTravelsInTheUploadAndMarksEveryRun) {
    go_online();
    const Reply r = generate_sd15(JsonObject{{"count", 2}}, {{"mask:canvas", grey(32, 32, 200), "m.png"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const auto runs = runs_of(std::string(parse(r.body).at("id").as_string()));
    ASSERT_EQ(runs.size(), 2u);
    for (const jobs::Run& run : runs) {
        EXPECT_EQ(run.values.at("masked"), true);
        ASSERT_TRUE(run.mask);
        // The run keeps the mask exactly as it was sent, not the inverted form that goes into the
        // upload.
        EXPECT_EQ(*run.mask, grey(32, 32, 200));
    }
    const auto uploads = on_loop<std::vector<standin::Upload>>([this] { return engine_->uploads(); });
    // Two runs share one upload, as the picture and its mask are the same for both.
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].filename.starts_with("velmora_"));
    const Decoded up = decode_png(uploads[0].data);
    ASSERT_EQ(up.bands, 4);
    // The mask ends up as the fourth band, inverted: grey 200 gives an alpha of 255 - 200 = 55.
    EXPECT_EQ(up.at(10, 10)[3], 55);
    // The prompt refers to the picture by subfolder and the upload's name field, not by the
    // filename field checked above.
    EXPECT_EQ(runs[0].api_prompt.at("canvas").at("inputs").at("image"),
              Json(uploads[0].subfolder + "/" + uploads[0].name));
}

// A mask part with no bytes counts as no mask: the upload has three bands, and "masked" is missing
// from the values rather than set to false.
TEST_F(GenerateTest, EmptyMaskUploadsRgbAndMarksNothing) {
    go_online();
    const Reply r = generate_sd15({}, {{"mask:canvas", "", "m.png"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const auto runs = runs_of(std::string(parse(r.body).at("id").as_string()));
    EXPECT_FALSE(runs[0].values.contains("masked"));
    EXPECT_FALSE(runs[0].mask);
    const auto uploads = on_loop<std::vector<standin::Upload>>([this] { return engine_->uploads(); });
    EXPECT_EQ(decode_png(uploads.at(0).data).bands, 3);
}

// With image_latent false for "canvas", the result must still have the size of the picture sent.
// The sides 40 and 24 differ, so swapped or default dimensions would show.
TEST_F(GenerateTest, CanvasNotTheLatentSizesThePictureThroughGetImageSize) {
    go_online();
    const Reply r =
        post_generate({{"payload", R"({"workflow_id": "builtin:sd15", "image_latent": {"canvas": false}})"},
                       {"image:canvas", rgb(40, 24), "canvas.png"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string id(parse(r.body).at("id").as_string());
    server_.on_loop([&]() -> asio::awaitable<void> {
        // Stops at a finished status or after 6000 sleeps of 5 ms, about 30 seconds. The status
        // check that follows tells the two apart and prints the run's error.
        for (int i = 0; i < 6000 && !run_finished(jobs_->jobs.find(id)->get()->runs.at(0).status); ++i)
            co_await net::sleep_for(5ms);
    }());
    const jobs::Run run = runs_of(id).at(0);
    ASSERT_EQ(run.status, "done") << run.error.value_or("");
    std::optional<std::string> picture;
    // Outputs are keyed by node, and not every node needs to have images, so those without an
    // "images" array are passed over.
    for (const auto& [node, output] : run.outputs)
        if (const JsonArray* images = get_array(output.as_object(), "images"))
            picture = on_loop<std::optional<std::string>>([&] {
                const JsonObject& image = images->at(0).as_object();
                return engine_->file(get_str(image, "type"), get_str(image, "subfolder"),
                                     get_str(image, "filename"));
            });
    ASSERT_TRUE(picture);
    // The size is read from the picture the engine stored, not from values in the run.
    EXPECT_EQ(standin::png_size(*picture), (std::pair<std::uint32_t, std::uint32_t>{40, 24}));
}

// The form the API description gives, as it stands: the payload part's
// example and a picture for each image slot of its workflow.
TEST_F(GenerateTest, TheDescribedExampleMakesAPicture) {
    const net::Route* route = nullptr;
    for (const net::Route& r : router_.routes())
        if (r.options.name == "generate") route = &r;
    // The route is found by name in the router; if it were renamed, the test stops here instead of
    // reading a null pointer.
    ASSERT_TRUE(route);
    // Has to come before the form is built, since the workflow route asked below answers 503 while
    // the engine is offline.
    go_online();
    std::vector<Field> fields;
    for (const net::Field& f : route->options.doc.form)
        if (f.name == "payload") {
            // The example comes from the route's own description, so editing the documentation can
            // make this test fail.
            const Json example = f.schema.at("examples").at(0);
            fields.push_back({f.name, dumps(example)});
            // A picture for every image slot of the example's workflow, as
            // its form (GET /api/workflow) names them.
            const Reply wf =
                call("GET", "/api/workflow?id=" + std::string(example.at("workflow_id").as_string()));
            ASSERT_EQ(wf.status, 200) << wf.body;
            const Json form = parse(wf.body);
            // A slot's key is already the full name of its form part, so it can be sent unchanged.
            for (const Json& slot : form.at("schema").at("images").as_array())
                fields.push_back({std::string(slot.at("key").as_string()), rgb(64, 64), "picture.png"});
        }
    const Reply r = post_generate(fields);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string id(parse(r.body).at("id").as_string());
    server_.on_loop([&]() -> asio::awaitable<void> {
        for (int i = 0; i < 6000 && !run_finished(jobs_->jobs.find(id)->get()->runs.at(0).status); ++i)
            co_await net::sleep_for(5ms);
    }());
    // This test creates a single job, so the first entry of the list is the one posted above.
    const Json job = parse(call("GET", "/api/jobs").body).at("jobs").at(0);
    EXPECT_EQ(job.at("status"), "done") << job;
    ASSERT_EQ(job.at("results").as_array().size(), 1u);
    // A result is an id, and the library must be able to find the picture under it.
    EXPECT_TRUE(library_->get(std::string(job.at("results").at(0).as_string())));
}

// A JSON body in place of the form names no workflow.
TEST_F(GenerateTest, AJsonBodyNamesNoWorkflow) {
    go_online();
    // The workflow named in this body does exist in the registry, but only the form's payload part
    // is read. The answer is therefore the same 404 as for a form without a payload.
    const Reply r =
        net::test::fetch(server_.port(), "POST", "/api/generate", {{"Content-Type", "application/json"}},
                         R"({"workflow_id": "builtin:sdxl"})");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(detail(r), "Workflow unavailable: ");
}

TEST_F(GenerateTest, WorkflowRoutesServeTheRegistry) {
    go_online();
    const Reply list = call("GET", "/api/workflows");
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(parse(list.body).at("workflows").at(0).at("id"), "builtin:sdxl");
    const Reply wf = call("GET", "/api/workflow?id=builtin:sd15");
    ASSERT_EQ(wf.status, 200);
    EXPECT_EQ(parse(wf.body).at("schema").at("preset").at("id"), "sd15");
    // An unknown id and a known but unusable one are told apart: this one is not found, while the
    // preset whose model is not installed answers 422 with the reason.
    EXPECT_EQ(detail(call("GET", "/api/workflow?id=builtin:none")), "Workflow not found");
    const Reply bad = call("GET", "/api/workflow?id=builtin:flux2-klein-4b");
    EXPECT_EQ(bad.status, 422);
    EXPECT_EQ(detail(bad), "FLUX.2 Klein 4B: модель не установлена — скачайте её в менеджере моделей");
    // Without an id the request itself is incomplete, which is 422 and not 404.
    EXPECT_EQ(call("GET", "/api/workflow").status, 422);
}

}  // namespace
}  // namespace velmora::jobs::test

namespace velmora::jobs::test {
namespace {

// One way for the download to fail and the message the client gets. never_finishes selects between
// a wait that does not end and one that reports an error.
struct DownloadCase {
    std::string_view name;
    bool never_finishes;
    std::string detail;
};
class MossEditLora : public GenerateTest, public ::testing::WithParamInterface<DownloadCase> {};
// Edit mode of this preset needs a LoRA that the engine lacks, so the request starts a download
// and waits for it. When that fails the request is refused with 400.
TEST_P(MossEditLora, RefusedWhenItsDownloadFails) {
    // The preset's main models are listed as present, so that the LoRA is the one download asked
    // for.
    engine_->script().models["diffusion_models"] = JsonArray{"moss_image_sft_int8_convrot.safetensors"};
    engine_->script().models["text_encoders"] = JsonArray{"qwen3.5_9b_int8_convrot.safetensors"};
    engine_->script().models["vae"] = JsonArray{"flux2-vae.safetensors"};
    // Built from the model lists, so it must follow them. It also replaces the whole catalogue, so
    // the extra node below can only be added afterwards.
    engine_->script().catalogue = standin::default_catalogue(engine_->script().models);
    // The preset's model patch, as the node pack that has it declares it.
    engine_->script().catalogue["SkipLayerGuidanceDiTSimple"] =
        parse(R"({"input": {"required": {"model": ["MODEL"]}}, "output": ["MODEL"]})");
    if (GetParam().never_finishes)
        never_finish_ = true;
    else
        wait_result_ = {false, std::string("cancelled")};
    go_online();
    const Reply r = post_generate({{"payload", R"({"workflow_id": "builtin:moss-image", "edit_mode": true})"},
                                   {"image:canvas", rgb(8, 8), "c.png"}});
    ASSERT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(parse(r.body).at("detail"), Json(GetParam().detail));
    // The failed download is not asked for a second time.
    EXPECT_EQ(added_.size(), 1u);
    EXPECT_TRUE(added_.at(0).starts_with("edit:moss:loras/"));
}
// An error reported by the download is appended to the message as it is; a wait that runs out gets
// its own text about the time allowed.
INSTANTIATE_TEST_SUITE_P(
    Generate, MossEditLora,
    ::testing::Values(DownloadCase{"cancelled", false, "Не удалось скачать MOSS Edit LoRA: cancelled"},
                      DownloadCase{
                          "stalled", true,
                          "Не удалось скачать MOSS Edit LoRA: загрузка не завершилась за отведённое время"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::jobs::test
