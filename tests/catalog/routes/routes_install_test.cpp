// POST /api/catalog/install and /api/catalog/styles: which files reach the
// download queue, in which order and group, for what the engine already has.
#include "routes_fixture.hpp"

namespace velmora::catalog::test {
namespace {

using Names = std::vector<std::string>;

// One request with the state of the engine before it and the outcome expected after it. The last
// two fields have defaults, so a case that expects no error text can stop after its group.
struct InstallCase {
    std::string_view name;
    // Appended to "/api/catalog/" to form the path, so it has to be the last segment of a real
    // route.
    std::string route;  // "install" or "styles"
    // Sent as raw text rather than built from a record, which lets a case carry values of the
    // wrong type, such as a number for the preset or a plain string for "names".
    std::string body;
    // What the engine already lists, by loader. Entries may carry a folder with either slash:
    // "a\KREA2_TURBO-q4_k_m.gguf" still counts as Q4 being installed, so that file is left out of
    // the queue.
    Names unets, clips, vaes, loras;
    int status;
    // Compared as a list, so order counts. A request naming sunsetblur before dotmatrix still
    // expects dotmatrix first, because the preset's order wins over the request's.
    Names queued;  // file names, in queue order
    // Whole installs use the preset's id and style downloads add ":styles" to it, which keeps the
    // two apart in the queue. With an empty queue there is no item to compare it with, so such
    // cases leave it empty.
    std::string group = "";
    // Empty means that the error text is not checked, not that it must be empty.
    std::string detail = "";
};

// The style files in the order the preset queues them, so adding one here means placing it where
// the queue would have it. "darkbrush" becomes "krea2_darkbrush.safetensors".
Names krea_styles() {
    Names out;
    for (const char* s : {"darkbrush", "dotmatrix", "kidsdrawing", "neondrip", "rainywindow", "retroanime",
                          "softwatercolor", "sunsetblur", "vintagetarot"})
        out.push_back(std::string("krea2_") + s + ".safetensors");
    return out;
}

// Takes the first list by value and extends that copy, so calls can be nested inside a case
// without changing either argument.
Names concat(Names a, const Names& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// On an engine with none of these files, a plain krea2-turbo install queues these four names in
// the order they are declared here. Cases with something installed expect the same list with the
// installed names taken out.
const std::string Q4 = "krea2_turbo-Q4_K_M.gguf";
const std::string TE = "qwen3vl_4b_fp8_scaled.safetensors";
const std::string VAE = "qwen_image_vae.safetensors";
const std::string REF = "krea2_style_reference.safetensors";
// Matched word for word against the 422 answer. It tells the user that the model is closed by a
// licence, to accept it on Hugging Face and to paste the token in the model manager.
const std::string GATED =
    "Эта модель закрыта лицензией: примите её на Hugging Face и вставьте токен в менеджере моделей";

class InstallRoutes : public CatalogRoutesTest, public ::testing::WithParamInterface<InstallCase> {};

// Runs one case from start to end: fill the engine, connect, send the request, then compare the
// answer with the queue itself. The queue is checked after refusals too, so a request that fails
// must leave nothing behind in it.
TEST_P(InstallRoutes, QueuesWhatIsMissing) {
    const InstallCase& c = GetParam();
    // The lists are set before connecting, so whatever is read from the engine once it is
    // connected already shows this case's files.
    set_loaders(c.unets, c.clips, c.vaes, c.loras, {});
    connect();
    const auto r = call("POST", "/api/catalog/" + c.route, c.body);
    // Stops the test on a wrong status, since the checks below read the body in the shape that
    // belongs to the expected one. The body is printed to show why.
    ASSERT_EQ(r.status, c.status) << r.body;
    if (!c.detail.empty()) {
        EXPECT_EQ(parse(r.body).at("detail"), Json(c.detail));
    }
    // The queue is read through on_loop, not straight from the test's own thread, and copied out
    // so that the checks below work on one fixed snapshot.
    const JsonArray queue = on_loop([&] { return state.downloads->public_(); });
    Names queued;
    for (const Json& d : queue) {
        queued.emplace_back(d.at("name").as_string());
        EXPECT_EQ(d.at("group"), Json(c.group));
        EXPECT_EQ(d.at("status"), "queued");
    }
    EXPECT_EQ(queued, c.queued);
    // The whole answer is compared, so a success must return exactly the queue under "downloads"
    // and no other key. When nothing is needed this is still a 200, with an empty list.
    if (c.status == 200) {
        EXPECT_EQ(parse(r.body), Json(JsonObject{{"downloads", queue}}));
    }
}

// Some cases differ by one detail. Variant "q6k" is found but "Q6K" falls back to the first
// variant, so variant ids are case-sensitive while installed file names are not. Chosen style
// names are case-sensitive too: "KREA2_DARKBRUSH.safetensors" and the number 7 are passed over
// without an error. The flag "styles": 1 adds the styles before REF, while an empty list counts as
// unset. A gated model is refused without a token even when its main file is installed.
INSTANTIATE_TEST_SUITE_P(
    Catalog, InstallRoutes,
    ::testing::Values(
        InstallCase{"unknown_preset",
                    "install",
                    R"({"preset": "nope"})",
                    {},
                    {},
                    {},
                    {},
                    404,
                    {},
                    "",
                    "Unknown model"},
        InstallCase{
            "preset_not_text", "install", R"({"preset": 5})", {}, {}, {}, {}, 404, {}, "", "Unknown model"},
        InstallCase{"preset_missing", "install", R"({})", {}, {}, {}, {}, 404, {}, "", "Unknown model"},
        InstallCase{"styles_unknown_preset",
                    "styles",
                    R"({"preset": "x"})",
                    {},
                    {},
                    {},
                    {},
                    404,
                    {},
                    "",
                    "Unknown model"},
        InstallCase{"first_variant_by_default",
                    "install",
                    R"({"preset": "krea2-turbo"})",
                    {},
                    {},
                    {},
                    {},
                    200,
                    {Q4, TE, VAE, REF},
                    "krea2-turbo"},
        InstallCase{"unknown_variant_is_the_first",
                    "install",
                    R"({"preset": "krea2-turbo", "variant": "Q6K"})",
                    {},
                    {},
                    {},
                    {},
                    200,
                    {Q4, TE, VAE, REF},
                    "krea2-turbo"},
        InstallCase{"variant_with_styles",
                    "install",
                    R"({"preset": "krea2-turbo", "variant": "q6k", "styles": 1})",
                    {},
                    {},
                    {},
                    {},
                    200,
                    concat(concat({"krea2_turbo-Q6_K.gguf", TE, VAE}, krea_styles()), {REF}),
                    "krea2-turbo"},
        InstallCase{"styles_flag_unset",
                    "install",
                    R"({"preset": "krea2-turbo", "styles": []})",
                    {},
                    {},
                    {},
                    {},
                    200,
                    {Q4, TE, VAE, REF},
                    "krea2-turbo"},
        InstallCase{"installed_anywhere_in_any_case",
                    "install",
                    R"({"preset": "krea2-turbo"})",
                    {"a\\KREA2_TURBO-q4_k_m.gguf"},
                    {},
                    {},
                    {"x/Krea-2 Style Reference LoRA.safetensors"},
                    200,
                    {TE, VAE},
                    "krea2-turbo"},
        InstallCase{"encoder_installed_vae_missing",
                    "install",
                    R"({"preset": "krea2-turbo"})",
                    {},
                    {TE},
                    {},
                    {},
                    200,
                    {Q4, VAE, REF},
                    "krea2-turbo"},
        InstallCase{"everything_present",
                    "install",
                    R"({"preset": "krea2-turbo"})",
                    {Q4},
                    {TE},
                    {VAE},
                    {REF},
                    200,
                    {},
                    ""},
        InstallCase{"moss_gets_its_edit_lora",
                    "install",
                    R"({"preset": "moss-image"})",
                    {},
                    {},
                    {},
                    {},
                    200,
                    {"MOSS-Image-SFT-Q4_K_M.gguf", "qwen3.5_9b_w4a8_gptq.safetensors",
                     "flux2-vae.safetensors", "moss_image_edit_lora_rank_64_bf16.safetensors"},
                    "moss-image"},
        InstallCase{"checkpoint_needs_its_main_file",
                    "install",
                    R"({"preset": "sdxl"})",
                    {},
                    {},
                    {},
                    {},
                    200,
                    {"sd_xl_base_1.0.safetensors"},
                    "sdxl"},
        InstallCase{"gated_without_token",
                    "install",
                    R"({"preset": "flux3-klein"})",
                    {},
                    {},
                    {},
                    {},
                    422,
                    {},
                    "",
                    GATED},
        InstallCase{"gated_installed_without_token",
                    "install",
                    R"({"preset": "flux3-klein"})",
                    {"flux3-image-klein-int8-convrot.safetensors"},
                    {},
                    {},
                    {},
                    422,
                    {},
                    "",
                    GATED},
        InstallCase{"all_styles_even_installed",
                    "styles",
                    R"({"preset": "krea2-turbo"})",
                    {},
                    {},
                    {},
                    {"krea2_darkbrush.safetensors"},
                    200,
                    krea_styles(),
                    "krea2-turbo:styles"},
        InstallCase{
            "chosen_styles_in_preset_order",
            "styles",
            R"({"preset": "krea2-turbo", "names": ["krea2_sunsetblur.safetensors", "KREA2_DARKBRUSH.safetensors",
                        "krea2_dotmatrix.safetensors", 7]})",
            {},
            {},
            {},
            {},
            200,
            {"krea2_dotmatrix.safetensors", "krea2_sunsetblur.safetensors"},
            "krea2-turbo:styles"},
        InstallCase{"styles_matching_none",
                    "styles",
                    R"({"preset": "krea2-turbo", "names": ["nope"]})",
                    {},
                    {},
                    {},
                    {},
                    200,
                    {},
                    ""},
        InstallCase{"styles_names_not_a_list",
                    "styles",
                    R"({"preset": "krea2-turbo", "names": "krea2_darkbrush.safetensors"})",
                    {},
                    {},
                    {},
                    {},
                    400,
                    {},
                    "",
                    "names must be a list of file names"}),
    [](const auto& info) { return std::string(info.param.name); });

// A body that is no object gives 422, unlike an object without a usable preset, which gives 404.
// The second call sends no body at all and is refused in the same way.
TEST_F(CatalogRoutesTest, InstallBodyMustBeAnObject) {
    EXPECT_EQ(call("POST", "/api/catalog/install", "[1]").status, 422);
    EXPECT_EQ(call("POST", "/api/catalog/styles").status, 422);
    EXPECT_EQ(on_loop([&] { return state.downloads->items.size(); }), 0u);
}

// The engine's lists stay empty between the two calls, so the file counts as missing both times
// and just the queue itself can prevent a second entry.
TEST_F(CatalogRoutesTest, RepeatedInstallQueuesOnceAndAnnounces) {
    set_loaders({}, {}, {}, {}, {});
    connect();
    ok("POST", "/api/catalog/install", R"({"preset": "sdxl"})");
    const Json second = ok("POST", "/api/catalog/install", R"({"preset": "sdxl"})");
    // The repeated call still answers with the download that is already waiting, not with an empty
    // list.
    EXPECT_EQ(second.at("downloads").as_array().size(), 1u);
    const auto ev = events();
    // Guards the back() below, which needs at least one event.
    ASSERT_FALSE(ev.empty());
    // The last event must carry the same downloads as the second answer, with "final" false while
    // the file is still waiting. Both sides are compared as compact text.
    EXPECT_EQ(dumps_compact(ev.back()),
              dumps_compact(JsonObject{
                  {"type", "model_download"}, {"downloads", second.at("downloads")}, {"final", false}}));
}

}  // namespace
}  // namespace velmora::catalog::test
