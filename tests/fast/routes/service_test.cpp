/*
 * Sends requests to the fast mode routes through the fixture and checks the status, the JSON
 * answer, the stored fast.json and what the engine was given. State of the server, the jobs and
 * the engine is looked at through read or wait_for, because requests are handled while the test
 * thread goes on. Tests that count prompts or uploads first bring the engine to a known point, by
 * waiting for a count or holding execution. The settings tests compare exact text, so member order
 * and number form are part of what they pin.
 */
#include "fast/routes/fixture.hpp"

#include "core/py.hpp"
#include "image/image_decode.hpp"
#include "image/image_ops.hpp"
#include "support/log_lines.hpp"

#include <vips/vips8>

namespace velmora::fast::test {
namespace {

namespace fs = std::filesystem;

// parse throws on text that is not JSON, so tests that read an answer check the status first and
// print the raw body if it is wrong.
Json body(const Reply& r) {
    return parse(r.body);
}

TEST_F(FastTest, StatusOnlineReadsTheEngine) {
    const Reply r = call("GET", "/api/fast");
    ASSERT_EQ(r.status, 200) << r.body;
    const JsonObject st = body(r).as_object();
    std::string keys;
    // Keys are joined in the order they are stored, so the comparison pins the order as well as
    // the names. Each key adds a space, hence the one at the end of the expected text.
    for (const auto& [k, v] : st) keys += std::string(k) + " ";
    EXPECT_EQ(keys,
              "online local dynamic_vram tier settings presets checkpoints loras taesd downloads live_ms ");
    EXPECT_TRUE(st.at("online").as_bool());
    EXPECT_TRUE(st.at("local").as_bool());
    EXPECT_TRUE(st.at("dynamic_vram").as_bool());
    // dumps writes the dash in the tier name as an escape, and the raw string holds that escape as
    // plain characters.
    EXPECT_EQ(dumps(st.at("tier")),
              R"({"name": "10\u201312 GB", "vram_gb": 8.0, "live": 512, "sketch": 512})");
    EXPECT_TRUE(st.at("taesd").as_bool());
    const JsonArray& presets = st.at("presets").as_array();
    EXPECT_TRUE(presets[0].at("ready").as_bool());
    EXPECT_FALSE(presets[1].at("ready").as_bool());  // no LCM LoRA
    EXPECT_FALSE(presets[2].at("ready").as_bool());  // no SD-Turbo checkpoint
    EXPECT_EQ(presets[2].at("files").as_array().size(), 3u);
}

TEST_F(FastTest, SettingsRoundTripWritesFastJson) {
    // The unknown member "other" is not refused: the answer is 200 and the member is missing from
    // the file below.
    const Reply r = call("PUT", "/api/fast/settings", JSON_BODY, R"({"preset": "turbo", "other": 1})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r).at("settings").at("preset"), Json("turbo"));
    // Only preset was sent, yet all four members are written, with null or 0.8 for those left out.
    EXPECT_EQ(testing::read_file(dir.path() / "data" / "fast.json"),
              "{\n  \"preset\": \"turbo\",\n  \"checkpoint\": null,\n  \"style_lora\": null,\n  "
              "\"style_strength\": 0.8\n}");
    // An array is valid JSON but not a settings object. The second FastAI below reads the same
    // file and so also shows that this refusal left it alone.
    EXPECT_EQ(call("PUT", "/api/fast/settings", JSON_BODY, "[1]").status, 422);
    const FastSettings reread = read([&] {
        return FastAI(*client, *http, server.executor(), {}, dir.path() / "data" / "fast.json").settings;
    });
    EXPECT_EQ(reread.preset, Json("turbo"));
    EXPECT_EQ(reread.style_strength, Json(0.8));
}

// One refused body: name becomes the test's suffix, so it may hold only letters, digits and
// underscores; loc is the compact JSON path of the failing member and type its error type.
struct BadSetting {
    std::string name, body, loc, type;
};

// FastTest is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class FastSettingsRefusal : public FastTest, public ::testing::WithParamInterface<BadSetting> {};

// A refused body changes nothing, stored or shown, and says which member failed.
TEST_P(FastSettingsRefusal, NamesTheMemberAndKeepsTheSettings) {
    const Reply r = call("PUT", "/api/fast/settings", JSON_BODY, GetParam().body);
    ASSERT_EQ(r.status, 422) << r.body;
    const Json answer = body(r);
    const Json& issue = answer.at("detail").at(0);
    EXPECT_EQ(dumps_compact(issue.at("loc")), GetParam().loc);
    EXPECT_EQ(issue.at("type"), Json(GetParam().type));
    EXPECT_FALSE(issue.at("msg").as_string().empty());
    // The strength_text row has a valid preset, lcm, beside the bad strength. No file, and a
    // preset still at hyper, show that the good half was not applied either.
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "fast.json"));
    EXPECT_EQ(body(call("GET", "/api/fast")).at("settings"),
              parse(R"({"preset":"hyper","checkpoint":null,"style_lora":null,"style_strength":0.8})"));
}

INSTANTIATE_TEST_SUITE_P(
    Fast, FastSettingsRefusal,
    ::testing::Values(
        BadSetting{"unknown_preset", R"({"preset": "nope"})", R"(["body","preset"])", "enum"},
        BadSetting{"strength_text", R"({"preset": "lcm", "style_strength": "x"})",
                   R"(["body","style_strength"])", "float_type"},
        BadSetting{"checkpoint_number", R"({"checkpoint": 5})", R"(["body","checkpoint"])", "string_type"},
        BadSetting{"lora_list", R"({"style_lora": ["a"]})", R"(["body","style_lora"])", "string_type"}),
    [](const auto& i) { return i.param.name; });

// Values stored by hand or by an older server that fail their schema are
// read as their defaults; the others stay.
TEST_F(FastTest, StoredValuesThatFailAreReadAsDefaults) {
    fs::create_directories(dir.path() / "data");
    testing::write_file(
        dir.path() / "data" / "fast.json",
        R"({"preset": "nope", "checkpoint": 5, "style_lora": "ink.safetensors", "style_strength": "x"})");
    // The handler must be in place before FastAI is built, since the file is read and the warnings
    // are logged during construction.
    const auto lines = std::make_shared<velmora::testing::LogLines>();
    add_log_handler("velmora.fast", lines);
    const FastSettings s = read([&] {
        return FastAI(*client, *http, server.executor(), {}, dir.path() / "data" / "fast.json").settings;
    });
    remove_log_handler(lines);
    EXPECT_EQ(dumps_compact(s.to_json()),
              R"({"preset":"hyper","checkpoint":null,"style_lora":"ink.safetensors","style_strength":0.8})");
    // One warning for each value that was dropped.
    EXPECT_EQ(lines->lines().size(), 3u);
    EXPECT_TRUE(
        lines->has("fast.json: style_strength 'x' is not valid (Input should be a valid number); its "
                   "default is used"));
}

TEST_F(FastTest, TwentyIdeasRunEightSketchesAndOneIsKept) {
    const std::string form = form_part("payload", std::nullopt,
                                       R"({"prompt": "a fox", "count": 20, "width": 1024, "height": 768})") +
                             form_end();
    const Reply r = call("POST", "/api/fast/idea", MULTIPART, form);
    ASSERT_EQ(r.status, 200) << r.body;
    const Json job = body(r);
    EXPECT_EQ(job.at("total"), Json(8));
    EXPECT_EQ(job.at("workflow"), Json("Idea · SD 1.5 · Hyper-SD"));
    EXPECT_TRUE(job.at("ephemeral").as_bool());
    // The answer comes back with the job's total while sketches may still be running, so the
    // prompts are read only once all eight have their metadata.
    wait_for([&] { return jobs->idea_meta.size() == 8; });
    const auto prompts = read([&] { return engine->prompts(); });
    ASSERT_EQ(prompts.size(), 8u);
    const Json& latent = prompts[0].at("prompt").at("latent").at("inputs");
    // 1024 × 768 is reduced to 576 × 448: both sides are multiples of 64, and the 258048 pixels
    // stay just under 512 × 512 = 262144.
    EXPECT_EQ(latent.at("width"), Json(576));
    EXPECT_EQ(latent.at("height"), Json(448));
    const std::string id = read([&] { return jobs->idea_meta.begin()->first; });
    EXPECT_EQ(call("GET", "/api/fast/idea/" + id).status, 200);
    // %2F decodes to a slash, so this id would point to ../fast.json; it must get the same 404 as
    // an id that does not exist.
    EXPECT_EQ(call("GET", "/api/fast/idea/..%2Ffast.json").status, 404);
    const Reply kept = call("POST", "/api/fast/idea/" + id + "/keep");
    ASSERT_EQ(kept.status, 200) << kept.body;
    const Json item = body(kept);
    EXPECT_EQ(item.at("workflow_id"), Json("fast:idea"));
    EXPECT_EQ(item.at("prompt"), Json("a fox"));
    // The kept item records the size the sketch was made at, not the 1024 that was asked for.
    EXPECT_EQ(item.at("params").at("width"), Json(576));
    bool announced = false;
    for (const Json& e : events()) announced |= e.at("type") == Json("item");
    EXPECT_TRUE(announced);
}

TEST_F(FastTest, IdeaWithoutTheLoraIsRefusedBeforeAnyUpload) {
    // The catalogue is rebuilt from the changed model list, and the client's object info is
    // cleared so that it does not go on using what it had before. The 0 only gives read something
    // to return.
    read([&] {
        engine->script().models["loras"] = JsonArray{};
        engine->script().catalogue = standin::default_catalogue(engine->script().models);
        client->clear_object_info();
        return 0;
    });
    // The picture is not decodable and the payload is absent, so a 409 shows that the LoRA is
    // checked before either is looked at.
    const std::string form = form_part("image", "f.png", "not a picture") + form_end();
    const Reply r = call("POST", "/api/fast/idea", MULTIPART, form);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(body(r).at("detail"), Json("Fast mode's LoRA is not installed: "
                                         "Hyper-SD15-2steps-lora.safetensors. Press Install in the Fast "
                                         "mode panel."));
    EXPECT_EQ(body(r).at("code"), Json("lora_not_installed"));
    EXPECT_EQ(body(r).at("params"), Json(JsonObject{{"file_name", "Hyper-SD15-2steps-lora.safetensors"}}));
    EXPECT_TRUE(read([&] { return engine->uploads().empty(); }));
    EXPECT_EQ(call("POST", "/api/fast/warmup").status, 409);
    EXPECT_TRUE(read([&] { return engine->prompts().empty(); }));
}

std::string raw_form(std::string_view payload, std::string_view image, std::string_view mask) {
    return form_part("image", "i", image) + form_part("mask", "m", mask) +
           form_part("payload", std::nullopt, payload) + form_end();
}

TEST_F(FastTest, NewestWaitingFrameRunsAndOlderOnesAnswer204) {
    const std::string image(2 * 2 * 3, '\x40');
    // The length is given because the first byte is zero; without it the string would end up
    // empty.
    const std::string mask = std::string("\x00\xff\x80\x0a", 4);
    const std::string form =
        raw_form(R"({"prompt": "ink", "raw": {"w": 2, "h": 2, "mw": 2, "mh": 2}})", image, mask);
    // Holding execution keeps the first frame busy in the engine, so the next two have to wait.
    read([&] {
        engine->hold_execution();
        return 0;
    });
    Reply a, b, c;
    std::thread ta([&] { a = call("POST", "/api/fast/live", MULTIPART, form); });
    // The first frame must be in the engine before the second is sent, or it could itself be the
    // one that is replaced.
    wait_for([&] { return engine->prompts().size() == 1; });
    std::thread tb([&] { b = call("POST", "/api/fast/live", MULTIPART, form); });
    // The sequence number shows that the second frame has been counted, which fixes the order
    // before the third is sent.
    wait_for([&] { return fast->_live_seq == 2; });
    std::thread tc([&] { c = call("POST", "/api/fast/live", MULTIPART, form); });
    wait_for([&] { return fast->_live_seq == 3; });
    read([&] {
        engine->release_execution();
        return 0;
    });
    ta.join();
    tb.join();
    tc.join();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(b.status, 204);
    EXPECT_EQ(c.status, 200);
    EXPECT_TRUE(c.header("X-Live-Ms").has_value());
    // The two prompts are the first and third frames; the second never reached the engine.
    EXPECT_EQ(read([&] { return engine->prompts().size(); }), 2u);
    const auto upload = read([&] { return std::optional<std::string>(engine->uploads().back().data); });
    ASSERT_TRUE(upload);
    // libvips reads from this buffer without copying it, so upload must outlive png.
    vips::VImage png = vips::VImage::new_from_buffer(upload->data(), upload->size(), "");
    ASSERT_EQ(png.bands(), 4);
    // Alpha is 255 minus the mask byte: 0x00 gives 255, 0xff gives 0, 0x80 (128) gives 127 and
    // 0x0a (10) gives 245.
    const int expected_alpha[] = {255, 0, 127, 245};
    for (int i = 0; i < 4; ++i) {
        const auto px = png.getpoint(i % 2, i / 2);
        EXPECT_EQ(px[0], 0x40);
        EXPECT_EQ(px[3], expected_alpha[i]) << "pixel " << i;
    }
}

TEST_F(FastTest, RawSizesAreChecked) {
    // A 4 × 2 RGB image needs 24 bytes, and the first row is one short. In the last row the
    // product of the sides is 2^64, which wraps to 0 in 64 bits, so the sides must be refused
    // before such a product is relied on. The one-byte mask fits its 1 × 1 size in each row.
    const struct {
        const char* payload;
        std::size_t bytes;
    } rows[] = {{R"({"raw": {"w": 4, "h": 2, "mw": 1, "mh": 1}})", 23},
                {R"({"raw": {"w": -4, "h": 2, "mw": 1, "mh": 1}})", 24},
                {R"({"raw": {"w": 4294967296, "h": 4294967296, "mw": 1, "mh": 1}})", 24}};
    for (const auto& row : rows) {
        const Reply r = call("POST", "/api/fast/live", MULTIPART,
                             raw_form(row.payload, std::string(row.bytes, 'a'), "m"));
        EXPECT_EQ(r.status, 400) << row.payload;
        EXPECT_TRUE(body(r).at("detail").as_string().starts_with("bad raw image: ")) << r.body;
    }
    EXPECT_EQ(
        call("POST", "/api/fast/live", MULTIPART, form_part("image", std::nullopt, "x") + form_end()).status,
        400);
}

TEST_F(FastTest, FreeWithTheEngineDownIs500) {
    // The first call shows that the route works while the engine is up, so the later 500 comes
    // from stopping it.
    EXPECT_EQ(call("POST", "/api/fast/free").status, 200);
    on_loop(engine->stop());
    EXPECT_EQ(call("POST", "/api/fast/free").status, 500);
}

// Passing false to the fixture gives a server that reports itself offline. The constructor can be
// protected because gtest derives a class for each test.
class FastOffline : public FastTest {
protected:
    FastOffline() : FastTest(false) {}
};

TEST_F(FastOffline, StatusOfflineAsksNothing) {
    const Reply r = call("GET", "/api/fast");
    ASSERT_EQ(r.status, 200) << r.body;
    const Json st = body(r);
    EXPECT_FALSE(st.at("online").as_bool());
    EXPECT_FALSE(st.at("local").as_bool());
    EXPECT_FALSE(st.at("dynamic_vram").as_bool());
    EXPECT_EQ(st.at("tier").at("name"), Json("16 GB+"));
    EXPECT_FALSE(st.at("presets").at(0).at("ready").as_bool());
    EXPECT_EQ(read([&] { return engine->calls().size(); }), 0u);
    // The payload is not JSON, so a 503 shows that the offline check comes before the form is
    // validated.
    const Reply idea =
        call("POST", "/api/fast/idea", MULTIPART, form_part("payload", std::nullopt, "bad") + form_end());
    EXPECT_EQ(idea.status, 503);
}

}  // namespace
}  // namespace velmora::fast::test
