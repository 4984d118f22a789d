// GET /api/catalog: the offline listing record by record, install states,
// recommendation and leftovers from a scripted engine, and what the memo
// reuses and what makes it compute again.
#include "catalog/routes/routes_internal.hpp"
#include "routes_fixture.hpp"

#include "comfy/client/comfy_error.hpp"

namespace velmora::catalog::test {
namespace {

// Keys come back in the order the object holds them, so comparing the result pins the order of the
// answer's fields as well as their names.
std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> out;
    for (const auto& m : j.as_object()) out.emplace_back(m.key());
    return out;
}

using Keys = std::vector<std::string>;

// Adds nothing to the fixture; the separate class gives these tests a suite name of their own.
class CatalogListing : public CatalogRoutesTest {};

// The engine is never connected here, so all that depends on it takes its empty form: no GPU,
// nothing installed, nothing chosen. What remains comes from the preset table, which makes the
// full text of a record predictable.
TEST_F(CatalogListing, OfflineEntryAndRecordShapes) {
    const Json cat = catalog();
    EXPECT_EQ(keys_of(cat), (Keys{"presets", "partials", "gpu", "has_hf_token", "has_civitai_token",
                                  "downloads", "scanning"}));
    // The listing leaves no preset out: the table holds fourteen.
    EXPECT_EQ(cat.at("presets").as_array().size(), 14u);
    EXPECT_EQ(cat.at("partials"), JsonArray{});
    EXPECT_TRUE(cat.at("gpu").is_null());
    EXPECT_EQ(cat.at("scanning"), false);

    const JsonObject& k = preset(cat, "krea2-turbo");
    EXPECT_EQ(keys_of(k), (Keys{"control",
                                "id",
                                "name",
                                "family",
                                "family_name",
                                "description",
                                "focus",
                                "ready",
                                "files",
                                "loader",
                                "recommended_variant",
                                "recommended_reason",
                                "recommended_reason_data",
                                "required_te",
                                "required_vae",
                                "text_encoder",
                                "vae",
                                "variants",
                                "styles",
                                "settings",
                                "workflow_id"}));
    // The Krea 2 control kit, nothing of it installed while the engine is away.
    const JsonObject& control = k.at("control").as_object();
    EXPECT_EQ(control.at("method"), "krea2");
    EXPECT_EQ(
        dumps_compact(control.at("files")),
        R"([{"name":"krea2_depth_control_lora.safetensors","folder":"loras","size":862000000,"installed":false}])");
    // The required node is reported missing while no engine is there to say which nodes it has.
    EXPECT_EQ(dumps_compact(control.at("missing_nodes")), R"(["VelmoraKrea2Control"])");
    EXPECT_EQ(k.at("family_name"), "Krea 2");
    EXPECT_EQ(k.at("focus"), true);
    EXPECT_EQ(k.at("ready"), false);
    EXPECT_EQ(k.at("files"), JsonArray{});
    EXPECT_EQ(k.at("loader"), "unet");
    EXPECT_EQ(k.at("recommended_variant"), "q4km");
    // With no GPU known, the listing gives the same default reason as the recommendation code does
    // for a null device list.
    EXPECT_EQ(k.at("recommended_reason"), "Рекомендуется по умолчанию");
    // Null means that no suitable file was found. A preset that needs no separate encoder shows an
    // empty string instead, as sd15 does in the online test.
    EXPECT_TRUE(k.at("text_encoder").is_null());
    EXPECT_TRUE(k.at("vae").is_null());
    EXPECT_EQ(k.at("workflow_id"), "builtin:krea2-turbo");
    // Comparing text also fixes the number types: cfg must print as 1.0 and the step count without
    // a fraction.
    EXPECT_EQ(dumps_compact(k.at("settings")),
              R"({"steps":8,"cfg":1.0,"sampler":"euler","scheduler":"simple","base":1024})");
    // These are alternatives in order of preference, not a set to install together: the missing
    // list of a variant below names just the first of them.
    EXPECT_EQ(dumps_compact(k.at("required_te")),
              R"([{"name":"qwen3vl_4b_fp8_scaled.safetensors","size":5240000000,"installed":false},)"
              R"({"name":"qwen3vl_4b_int8_convrot.safetensors","size":4860000000,"installed":false},)"
              R"({"name":"qwen3vl_4b_bf16.safetensors","size":8880000000,"installed":false}])");
    EXPECT_EQ(dumps_compact(k.at("required_vae")),
              R"([{"name":"qwen_image_vae.safetensors","size":250000000,"installed":false}])");
    const JsonArray& styles = k.at("styles").as_array();
    ASSERT_EQ(styles.size(), 9u);
    for (const Json& s : styles) {
        EXPECT_EQ(keys_of(s), (Keys{"name", "size", "installed"}));
        // The 0.47 gigabyte figure shared by the styles, in bytes.
        EXPECT_EQ(s.at("size"), 470000000);
        EXPECT_EQ(s.at("installed"), false);
    }

    const JsonArray& variants = k.at("variants").as_array();
    ASSERT_GE(variants.size(), 2u);
    // The download size is the sum of the missing files: 7490000000 for the model, 5240000000 for
    // the first encoder and 250000000 for the VAE make 12980000000. The three fields on fit and
    // the note come from the same check that the recommendation uses, here without a card.
    EXPECT_EQ(dumps_compact(variants[0]),
              R"({"id":"q4km","label":"GGUF Q4_K_M","note":"Компактный GGUF для 8–12 ГБ VRAM",)"
              R"("file":"krea2_turbo-Q4_K_M.gguf","size":7490000000,"installed":false,"gated":false,)"
              R"("download_size":12980000000,"missing":[)"
              R"({"name":"krea2_turbo-Q4_K_M.gguf","folder":"diffusion_models","size":7490000000},)"
              R"({"name":"qwen3vl_4b_fp8_scaled.safetensors","folder":"text_encoders","size":5240000000},)"
              R"({"name":"qwen_image_vae.safetensors","folder":"vae","size":250000000}],)"
              R"("vram_est_gb":9.2,"vram_fits":null,"ram_fits":null,"vram_note":"~9.2 ГБ VRAM"})");
    EXPECT_EQ(variants[1].at("id"), "q6k");
    // Only the model differs from the variant above: 10580000000 + 5240000000 + 250000000 =
    // 16070000000.
    EXPECT_EQ(variants[1].at("download_size"), 16070000000);
    EXPECT_EQ(variants[1].at("missing").at(0).at("name"), "krea2_turbo-Q6_K.gguf");
}

// The scripted file lists are set before connecting, so the first listing already sees them. The
// model is in a subfolder and partly in upper case to show that matching ignores both.
TEST_F(CatalogListing, OnlineInstallStatesAndRecommendation) {
    set_loaders({"sub\\KREA2_TURBO-Q4_K_M.GGUF"}, {"qwen3vl_4b_fp8_scaled.safetensors"},
                {"qwen_image_vae.safetensors"}, {}, {"sd/v1-5-pruned-emaonly.safetensors"});
    connect();
    const Json cat = catalog();
    EXPECT_EQ(dumps_compact(cat.at("gpu")),
              R"({"name":"NVIDIA GeForce RTX 3060","short_name":"RTX 3060","vram_gb":12.0,"gen":"ampere",)"
              R"("ram_gb":32.0})");

    const JsonObject& k = preset(cat, "krea2-turbo");
    EXPECT_EQ(k.at("recommended_variant"), "q4km");
    EXPECT_EQ(k.at("recommended_reason"), "Оптимально для RTX 3060 (12 ГБ VRAM, 32 ГБ ОЗУ)");
    // The figures travel as strings, already rounded for display, so that a client can build the
    // sentence in its own language from the same values.
    EXPECT_EQ(k.at("recommended_reason_data"),
              parse(R"({"kind":"optimal","gpu":"RTX 3060","vram":"12","ram":"32"})"));
    EXPECT_EQ(k.at("ready"), true);
    // Matching is loose, but the reported name keeps the folder and spelling that the engine gave.
    EXPECT_EQ(k.at("files"), (JsonArray{"sub\\KREA2_TURBO-Q4_K_M.GGUF"}));
    EXPECT_EQ(k.at("text_encoder"), "qwen3vl_4b_fp8_scaled.safetensors");
    EXPECT_EQ(k.at("vae"), "qwen_image_vae.safetensors");
    EXPECT_EQ(k.at("required_te").at(0).at("installed"), true);
    const JsonArray& variants = k.at("variants").as_array();
    EXPECT_EQ(variants[0].at("installed"), true) << "a subfolder and upper-case letters still match";
    EXPECT_EQ(variants[0].at("missing"), JsonArray{});
    EXPECT_EQ(variants[0].at("download_size"), 0);
    // The estimate of 9.2 is below the card's 12.
    EXPECT_EQ(variants[0].at("vram_fits"), true);
    EXPECT_EQ(variants[1].at("installed"), false);
    // Offline this variant needed 16070000000 bytes; the encoder and VAE found now take 5490000000
    // off.
    EXPECT_EQ(variants[1].at("download_size"), 10580000000) << "the chosen encoder and VAE are not needed";
    EXPECT_EQ(variants[1].at("missing").as_array().size(), 1u);

    const JsonObject& sd15 = preset(cat, "sd15");
    EXPECT_EQ(sd15.at("ready"), true);
    // Empty rather than null, because a checkpoint carries its own encoder and nothing is lacking.
    EXPECT_EQ(sd15.at("text_encoder"), "");
    EXPECT_EQ(sd15.at("variants").at(0).at("installed"), true);
    const JsonObject& sdxl = preset(cat, "sdxl");
    EXPECT_EQ(dumps_compact(sdxl.at("variants").at(0).at("missing")),
              R"([{"name":"sd_xl_base_1.0.safetensors","folder":"checkpoints","size":6940000000}])")
        << "a checkpoint needs its main file only";
}

// Two directories serve the loras folder, so one key can have two leftovers. The sizes are chosen
// so that each rule shows in the result: 900 belongs to a queued download, 500 sits in the second
// directory, and the rest must come out as 300, 200, 100.
TEST_F(CatalogListing, LeftoversLargestFirstOnePerKey) {
    set_folders(
        {{"loras", {"models/loras", "models/loras2"}}, {"diffusion_models", {"models/diffusion_models"}}});
    const fs::path root = dir.path() / "models";
    write_bytes(root / "loras/krea2_darkbrush.safetensors.part", 100);
    write_bytes(root / "loras2/krea2_darkbrush.safetensors.part", 500);
    write_bytes(root / "loras/custom.safetensors.part", 200);
    write_bytes(root / "loras/krea2_neondrip.safetensors.part", 900);
    write_bytes(root / "diffusion_models/krea2_turbo-Q6_K.gguf.part", 300);
    // A directory with the leftover suffix must not be listed as a file.
    fs::create_directories(root / "loras/folder.safetensors.part");
    connect();
    // Queueing this style makes its key an active download, so its 900-byte file, the largest of
    // all, is not offered as a leftover.
    ok("POST", "/api/catalog/styles",
       R"({"preset": "krea2-turbo", "names": ["krea2_neondrip.safetensors"]})");

    const Json cat = catalog();
    const JsonArray& partials = cat.at("partials").as_array();
    // The entries are indexed below, so a wrong count has to end the test here and print what was
    // found.
    ASSERT_EQ(partials.size(), 3u) << dumps_compact(partials);
    EXPECT_EQ(keys_of(partials[0]),
              (Keys{"key", "folder", "name", "size", "expected_size", "mtime", "can_resume"}));
    EXPECT_EQ(partials[0].at("key"), "diffusion_models/krea2_turbo-Q6_K.gguf");
    // The expected size comes from the preset table, where this file is the q6k variant.
    EXPECT_EQ(partials[0].at("expected_size"), 10580000000);
    EXPECT_EQ(partials[0].at("can_resume"), true);
    EXPECT_TRUE(partials[0].at("mtime").is_double());
    EXPECT_EQ(partials[1].at("key"), "loras/custom.safetensors");
    // No record describes this file, so its full size is unknown, shown as 0, and it cannot be
    // resumed.
    EXPECT_EQ(partials[1].at("expected_size"), 0);
    EXPECT_EQ(partials[1].at("can_resume"), false);
    EXPECT_EQ(partials[2].at("key"), "loras/krea2_darkbrush.safetensors");
    // The order follows the size that was kept: had the 500-byte file stood for this key, the
    // entry would be first instead of last.
    EXPECT_EQ(partials[2].at("size"), 100) << "the first directory's leftover stands for its key";
    EXPECT_EQ(cat.at("downloads").as_array().size(), 1u);
}

// One change between two listings, and whether the second was computed
// afresh (it then shows a leftover added to disk after the first).
struct MemoCase {
    // Also the test's suffix, so letters, digits and underscores only.
    std::string_view name;
    // Receives the running fixture between the two listings. The cases that change server state
    // directly do it inside on_loop, where the handlers run.
    std::function<void(CatalogRoutesTest&)> change;
    bool recomputes;
};

// The fixture already has a gtest base, so the parameter is added through the interface class;
// TestWithParam would bring in a second one. The name is the same as detail::CatalogMemo, which is
// why that type is written with its namespace below.
class CatalogMemo : public CatalogRoutesTest, public ::testing::WithParamInterface<MemoCase> {};

// Freshness is detected through the disk. A leftover is added behind the server's back after the
// stored listing, so a reused answer cannot contain it and a computed one must.
TEST_P(CatalogMemo, RecomputesExactlyOnKeyChanges) {
    set_folders({{"loras", {"models/loras"}}});
    write_bytes(dir.path() / "models/loras/old.safetensors.part", 10);
    write_bytes(dir.path() / "models/loras/krea2_dotmatrix.safetensors.part", 20);
    // Queued before the first listing, so that it belongs to the state that both listings start
    // from and so that the download_ended case has something to cancel.
    ok("POST", "/api/catalog/styles",
       R"({"preset": "krea2-turbo", "names": ["krea2_darkbrush.safetensors"]})");
    connect();
    // The first listing after connecting is stored under the absent
    // catalogue; the second computes again and is the one reused.
    catalog();
    const Json before = catalog();
    // Just the two files written above. The queued style has no leftover on disk and adds none.
    ASSERT_EQ(before.at("partials").as_array().size(), 2u);
    write_bytes(dir.path() / "models/loras/new.safetensors.part", 5);

    GetParam().change(*this);
    const Json after = catalog();
    // The count alone is not enough. In leftover_deleted one file goes and the new one appears, so
    // a fresh listing still has 2 - 1 + 1 = 2 entries and only their content differs.
    const bool fresh = after.at("partials").as_array().size() != before.at("partials").as_array().size() ||
                       after.at("partials") != before.at("partials");
    EXPECT_EQ(fresh, GetParam().recomputes) << dumps_compact(after.at("partials"));
    // Downloads, the scanning flag and the token flag must be current even when the rest is
    // reused, so they are compared with live state in every case.
    EXPECT_EQ(after.at("downloads"), Json(on_loop([&] { return state.downloads->public_(); })));
    EXPECT_EQ(after.at("scanning"), Json(on_loop([&] { return state.index->scanning; })));
    EXPECT_EQ(after.at("has_hf_token"), Json(on_loop([&] { return !state.settings->hf_token.empty(); })));
}

// A case expects true when the change alters what the stored part was computed from: tokens,
// active downloads, the index revision, leftovers or the connection. The scanning flag is filled
// in at answer time, so changing it alone does not cost a new computation, and clearing finished
// entries does not either.
INSTANTIATE_TEST_SUITE_P(
    Listing, CatalogMemo,
    ::testing::Values(
        MemoCase{"nothing_changed", [](CatalogRoutesTest&) {}, false},
        MemoCase{"scanning_shown_without_recompute",
                 [](CatalogRoutesTest& t) { t.on_loop([&] { return t.state.index->scanning = true; }); },
                 false},
        MemoCase{"hub_token_set",
                 [](CatalogRoutesTest& t) { t.on_loop([&] { return t.state.settings->hf_token = "hf_x"; }); },
                 true},
        MemoCase{
            "site_token_set",
            [](CatalogRoutesTest& t) { t.on_loop([&] { return t.state.settings->civitai_token = "c"; }); },
            true},
        MemoCase{"download_queued",
                 [](CatalogRoutesTest& t) {
                     // A second download joins the active set, which decides which leftovers are
                     // hidden, so the stored list can no longer be reused.
                     t.ok("POST", "/api/catalog/styles",
                          R"({"preset": "krea2-turbo", "names": ["krea2_neondrip.safetensors"]})");
                 },
                 true},
        MemoCase{"download_ended",
                 [](CatalogRoutesTest& t) {
                     // The key must name the style that the test body queued before connecting.
                     t.ok("POST", "/api/downloads/cancel", R"({"key": "loras/krea2_darkbrush.safetensors"})");
                 },
                 true},
        MemoCase{"finished_entries_cleared",
                 [](CatalogRoutesTest& t) { t.ok("POST", "/api/downloads/clear"); }, false},
        MemoCase{"index_revision_raised",
                 [](CatalogRoutesTest& t) { t.on_loop([&] { return ++t.state.index->revision; }); }, true},
        MemoCase{"leftover_deleted",
                 [](CatalogRoutesTest& t) {
                     // Removes one of the two leftovers present in the first listing, which leaves
                     // the count unchanged once the new file is seen.
                     t.ok("POST", "/api/downloads/delete-part", R"({"key": "loras/old.safetensors"})");
                 },
                 true},
        MemoCase{"engine_reconnected", [](CatalogRoutesTest& t) { t.reconnect(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The way back from hub_token_set: a flag that was true in a stored answer must turn false once
// the token is empty.
TEST_F(CatalogListing, TokenClearedRecomputes) {
    state.settings->hf_token = "hf_x";
    EXPECT_EQ(catalog().at("has_hf_token"), true);
    on_loop([&] { return state.settings->hf_token = ""; });
    EXPECT_EQ(catalog().at("has_hf_token"), false);
}

TEST_F(CatalogListing, ReconnectToAnotherGpuShowsIt) {
    connect();
    EXPECT_EQ(catalog().at("gpu").at("short_name"), "RTX 3060");
    // Asked twice because the listing after a connect is stored under the absent catalogue. The
    // second one is the entry that could wrongly survive the reconnect.
    EXPECT_EQ(catalog().at("gpu").at("short_name"), "RTX 3060");
    on_loop([&] {
        // The name has a device prefix and an allocator suffix around it, and the short name
        // expected below is free of both.
        return engine().script().devices = JsonArray{JsonObject{
                   {"name", "cuda:0 NVIDIA GeForce RTX 4090 : cudaMallocAsync"}, {"vram_total", 24 * GIB}}};
    });
    reconnect();
    const Json cat = catalog();
    // The recommendation must follow the new card too, so its text is checked as well as the gpu
    // record; a memo that refreshed just one of them would fail.
    EXPECT_EQ(cat.at("gpu").at("short_name"), "RTX 4090");
    EXPECT_EQ(
        preset(cat, "krea2-turbo").at("recommended_reason").as_string().find("RTX 4090") != std::string::npos,
        true);
}

// Calls the handler with a memo owned by the test, so that its entry can be inspected after a
// failure. The route itself is called once in between to see the HTTP answer, and that call does
// not go through this memo.
TEST_F(CatalogListing, EngineFailureAnswers502AndKeepsTheMemo) {
    connect();
    detail::CatalogMemo memo;
    const auto list = [&] {
        // The lambda is a coroutine that is invoked at once and captures by reference. That holds
        // because on_loop hands back the finished string, so the closure and the locals it refers
        // to outlive the run.
        return server().on_loop([&]() -> asio::awaitable<std::string> {
            std::string outcome;
            net::Request req("GET", "/api/catalog", {});
            try {
                // Success and engine failure both come back as a string, either the body or the
                // error's text, so one helper serves both halves of the test. Other exceptions are
                // not caught and fail the test.
                outcome = (co_await detail::get_catalog(req, deps, memo)).body();
            } catch (const comfy::ComfyError& e) {
                outcome = e.what();
            }
            co_return outcome;
        }());
    };
    // This result is dropped: as in the memo test, the first listing after connecting is stored
    // under the absent catalogue, and the second is the one worth keeping.
    list();
    const std::string stored = list();
    // The entry is dereferenced next, so the test must stop if nothing was stored.
    ASSERT_TRUE(memo.entry);
    const std::string head = memo.entry->head;
    on_loop([&] {
        // Without clearing the cached node list the next listing would have no reason to ask the
        // engine, and the scripted 500 would never be met.
        state.comfy->clear_object_info();
        engine().set_answer("GET", "/object_info", {.status = 500, .body = "{}"});
        return 0;
    });
    EXPECT_EQ(list(), "GET /object_info -> HTTP 500");
    EXPECT_EQ(memo.entry->head, head) << "a failed computation stores nothing";

    // Through the server the same exception becomes a 502 with a code and the engine's message as
    // a parameter, not a plain 500.
    const auto r = call("GET", "/api/catalog");
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, R"({"detail":"GET /object_info -> HTTP 500","code":"engine_error",)"
                      R"("params":{"engine_error_message":"GET /object_info -> HTTP 500"}})");
    on_loop([&] {
        engine().clear_answers();
        return 0;
    });
    // With the scripted failure gone the handler recovers by itself and lists the same presets.
    // Parsed values are compared, and just this part, since other fields may differ between calls.
    EXPECT_EQ(parse(list()).at("presets"), parse(stored).at("presets"));
}

}  // namespace
}  // namespace velmora::catalog::test
