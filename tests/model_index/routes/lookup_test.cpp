/*
 * Looks up a model's metadata by file hash on a model site, falls back to a search on the hub, and
 * saves a preview picture beside the model. A fake server plays both sites with scripted answers
 * and records the requests, so the tests can check what was asked as well as what came back. Some
 * tests go through the lookup route and also see the index and the disk; others call the remote
 * function directly to vary the two answers. Answers must be scripted before the lookup that needs
 * them.
 */
#include "model_index/routes/manager_fixture.hpp"

#include "image/image_ops.hpp"
#include "model_index/remote_lookup.hpp"
#include "support/model_sites.hpp"

namespace velmora::model_index::test {
namespace {

using velmora::testing::read_file;
using Answer = velmora::test::FakeModelSites::Answer;

// Builds a plain picture of w by h pixels with three bytes each. The cast makes the size
// calculation run in size_t rather than int.
std::string jpeg(int w, int h) {
    return image::encode_jpeg(image::from_raw8(std::string(std::size_t(w) * h * 3, '\x40'), w, h, 3), 80);
}

class Lookup : public ManagerRoutes {
protected:
    Lookup() : sites_(io_) {
        // Both addresses are set before the routes are registered, so whatever register_routes
        // takes from deps_ already points at the fake server. The hub shares that server under
        // /hub, which lets the tests tell the two sites apart by path.
        deps_.lookup_sites = {sites_.base(), sites_.base() + "/hub"};
        register_routes();
        write_file(models() / "loras" / "style.safetensors", "lora bytes");
        write_file(models() / "checkpoints" / "ck.safetensors", "ckpt bytes");
        scan();
        // Needs the scan above, since the hash is asked for by model key. The tests use it to
        // script the address that the route will request.
        digest_ = index_->file_sha256("loras/style.safetensors");
    }
    std::string by_hash(const std::string& digest) const { return "/api/v1/model-versions/by-hash/" + digest; }
    // Checks the status and returns the body, so a caller can go straight on to a field. A status
    // mismatch is reported but does not stop the test.
    Json lookup(const std::string& key, int status = 200) {
        const auto a = call("POST", "/api/models/lookup", dumps(JsonObject{{"key", key}}));
        EXPECT_EQ(a.status, status) << dumps(a.body);
        return a.body;
    }

    velmora::test::FakeModelSites sites_;
    std::string digest_;
};

TEST_F(Lookup, SiteHitStoresAndSavesAShrunkPreviewOnce) {
    const auto picture = sites_.base() + "/img/p.jpg";
    sites_.on("/img/p.jpg", {200, jpeg(1024, 1536)});
    // The raw string is closed and reopened around picture to splice in the fake server's address,
    // whose base is known only at run time.
    sites_.on(by_hash(digest_),
              {200, R"({"name": "v2", "baseModel": "SDXL 1.0", "trainedWords": [" a ", "", "b"],
                        "description": "<p>Hello&nbsp; <b>world</b></p>", "model": {"name": "Foo"},
                        "images": [{"url": ")" + picture + R"(", "meta": {"sampler": "Euler"}}, {"meta": {"steps": 30}}]})"});
    token_ = "tok";
    const auto a = lookup("loras/style.safetensors");
    std::vector<std::string> keys;
    for (const auto& kv : a.as_object()) keys.emplace_back(kv.key());
    // Pins the order of the fields too, as the keys are taken in iteration order.
    EXPECT_EQ(keys, (std::vector<std::string>{"found", "source", "title", "base_model", "family", "triggers",
                                              "description", "preview_url", "recommended", "sha256", "preview_saved",
                                              "model"}));
    EXPECT_EQ(a.at("title"), "Foo · v2");
    EXPECT_EQ(a.at("family"), "sdxl");
    // Trigger words are trimmed and empty ones dropped, so [" a ", "", "b"] becomes ["a", "b"].
    EXPECT_EQ(dumps(a.at("triggers")), R"(["a", "b"])");
    EXPECT_EQ(a.at("description"), "Hello&nbsp; world");
    // The settings come from the first picture alone; the steps of the second are not merged in.
    EXPECT_EQ(dumps(a.at("recommended")), R"({"sampler": "Euler"})");
    EXPECT_EQ(a.at("preview_saved"), true);
    EXPECT_EQ(a.at("model").at("preview"), "style.preview.png");
    const auto stored = image::Image::decode(read_file(models() / "loras" / "style.preview.png"));
    // The picture is scaled to fit with its proportions kept: 1024 by 1536 is halved to 512 by
    // 768.
    EXPECT_EQ(stored.width(), 512);
    EXPECT_EQ(stored.height(), 768);
    EXPECT_FALSE(stored.has_alpha());
    // The first request is the hash query, and it carries the token set above.
    EXPECT_EQ(sites_.seen().front().header("Authorization"), "Bearer tok");
    EXPECT_EQ(sites_.seen().front().header("User-Agent"), "VelmoraStudio/1.0");
    EXPECT_EQ(invalidated_, 1);
    // The preview now exists, so the second lookup reports nothing saved and the picture is not
    // requested again.
    const auto again = lookup("loras/style.safetensors");
    EXPECT_EQ(again.at("preview_saved"), false);
    EXPECT_EQ(sites_.count("/img/"), 1u);
}

// Neither site has an answer scripted. The hash is still returned, but nothing is stored, so there
// is no invalidation.
TEST_F(Lookup, NothingFoundStoresNothing) {
    const auto a = lookup("loras/style.safetensors");
    EXPECT_EQ(a.at("found"), false);
    EXPECT_EQ(a.at("sha256"), Json(digest_));
    EXPECT_EQ(invalidated_, 0);
    ASSERT_EQ(sites_.count("/hub/api/models"), 1u);
    EXPECT_FALSE(sites_.seen().front().header("Authorization"));
    // The hub is asked last, with the file name less its extension.
    EXPECT_EQ(sites_.seen().back().target, "/hub/api/models?search=style&limit=3");
}

TEST_F(Lookup, HubRowGivesFamilyFromIdAndTags) {
    sites_.on("/hub/api/models", {200, R"([{"id": "acme/my-sdxl-lora", "tags": ["lora", "flux"]}])"});
    const auto a = lookup("loras/style.safetensors");
    EXPECT_EQ(a.at("source"), "Hugging Face");
    // The id says sdxl and a tag says flux: the id wins.
    EXPECT_EQ(a.at("family"), "sdxl");
    EXPECT_EQ(a.at("description"), Json("Репозиторий Hugging Face: " + sites_.base() + "/hub/acme/my-sdxl-lora"));
}

struct PreviewCase {
    std::string_view name;
    int status;
    // An owning string, because the bodies hold binary data with zero bytes.
    std::string body;
    bool saved;
};

class LookupPreview : public Lookup, public ::testing::WithParamInterface<PreviewCase> {};

// A picture that cannot be used does not spoil the lookup: the answer is still 200, and only
// preview_saved and the file on disk differ.
TEST_P(LookupPreview, OnlyAcceptablePicturesAreSaved) {
    sites_.on("/img/x", {GetParam().status, GetParam().body});
    sites_.on(by_hash(digest_), {200, R"({"images": [{"url": ")" + sites_.base() + R"(/img/x"}]})"});
    const auto a = lookup("loras/style.safetensors");
    EXPECT_EQ(a.at("preview_saved"), GetParam().saved);
    EXPECT_EQ(fs::exists(models() / "loras" / "style.preview.png"), GetParam().saved);
    EXPECT_EQ(invalidated_, 1);  // the results are stored either way
}

// The size rows pad a real JPEG with zero bytes after its end, which decoding ignores. Exactly
// 20,000,000 bytes are accepted and one more is refused, so only the length decides. The Html row
// shows that status 200 is not enough: the body must decode as a picture.
INSTANTIATE_TEST_SUITE_P(
    Table, LookupPreview,
    ::testing::Values(PreviewCase{"Jpeg", 200, jpeg(16, 16), true}, PreviewCase{"NotFound", 404, "", false},
                      PreviewCase{"Html", 200, "<html>no</html>", false},
                      PreviewCase{"Exactly20MB", 200, jpeg(16, 16) + std::string(20'000'000 - jpeg(16, 16).size(), '\0'), true},
                      PreviewCase{"Over20MB", 200, jpeg(16, 16) + std::string(20'000'001 - jpeg(16, 16).size(), '\0'), false}),
    [](const auto& i) { return std::string(i.param.name); });

// Each turn scripts the hash answer anew with another picture address. The lookup itself succeeds
// every time; only the preview is left out.
TEST_F(Lookup, PrivateAndFileAddressesAreNotFetched) {
    for (const auto& url : {std::string("file:///etc/passwd"), std::string("http://10.1.2.3/p.png"),
                            std::string("http://localhost:1/p.png")}) {
        sites_.on(by_hash(digest_), {200, R"({"images": [{"url": ")" + url + R"("}]})"});
        const auto a = lookup("loras/style.safetensors");
        EXPECT_EQ(a.at("preview_saved"), false) << url;
    }
}

TEST_F(Lookup, RefusalsAndCheckpoints) {
    EXPECT_EQ(lookup("", 404).at("detail"), "Файл модели не найден");
    // Removed after the scan, so the key is still known. The fixture has not hashed this file, so
    // the lookup has to read it and fails with 500 instead of 404.
    fs::remove(models() / "checkpoints" / "ck.safetensors");
    // Only the start is compared, as the rest of the message describes the particular read error.
    EXPECT_TRUE(lookup("checkpoints/ck.safetensors", 500).at("detail").as_string().starts_with("Не удалось прочитать файл: "));
}

// The two remote steps against scripted answers, through the function the
// route calls.
struct RemoteCase {
    std::string_view name;
    Answer site, hub;
    bool found;
    // An empty source stands for JSON null in the answer, whereas an empty title is expected as an
    // empty string.
    std::string_view source, title, recommended;
    // False where the site's answer was good enough, so that no second request may be made.
    bool hub_asked;
};

class RemoteSteps : public Lookup, public ::testing::WithParamInterface<RemoteCase> {};

TEST_P(RemoteSteps, FailuresOfOneStepLeadToTheNext) {
    const auto& p = GetParam();
    sites_.on(by_hash("ABC"), p.site);
    sites_.on("/hub/api/models", p.hub);
    // Called directly with a made-up hash, so no file needs to be read or indexed.
    const auto r = run(lookup_remote_metadata(http_, deps_.lookup_sites, "ABC", "styles/anime.safetensors", {}));
    EXPECT_EQ(r.at("found"), p.found);
    EXPECT_EQ(r.at("source"), p.source.empty() ? Json(nullptr) : Json(std::string(p.source)));
    EXPECT_EQ(r.at("title"), Json(std::string(p.title)));
    EXPECT_EQ(dumps(r.at("recommended")), p.recommended);
    EXPECT_EQ(sites_.count("/hub/api/models"), p.hub_asked ? 1u : 0u);
}

const Answer NONE{404, "{}"};
const Answer HUB_ROW{200, R"([{"id": "acme/anime"}])"};

// One unusable field discards the site's whole answer and sends the lookup on to the hub: steps of
// "25.5" is not a whole number, while "25" becomes 25 and a cfgScale of "7" becomes 7.0. Zero
// steps are merely left out. An empty object with status 200 counts as found, but a valid body
// with status 500 does not. The hub must answer with a non-empty list, though its row may lack an
// id. The slow rows show that half a second is within the time allowed.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoteSteps,
    ::testing::Values(
        RemoteCase{"SiteNotJson", {200, "{\"name\": "}, NONE, false, "", "", "{}", true},
        RemoteCase{"SiteAList", {200, "[1, 2]"}, HUB_ROW, true, "Hugging Face", "acme/anime", "{}", true},
        RemoteCase{"SiteNameNotText", {200, R"({"name": 5})"}, NONE, false, "", "", "{}", true},
        RemoteCase{"SiteTriggersNotAList", {200, R"({"trainedWords": 5})"}, NONE, false, "", "", "{}", true},
        RemoteCase{"SiteStepsWithAFraction", {200, R"({"images": [{"meta": {"steps": "25.5"}}]})"}, HUB_ROW, true,
                   "Hugging Face", "acme/anime", "{}", true},
        RemoteCase{"SiteTextNumbers", {200, R"({"images": [{"meta": {"steps": "25", "cfgScale": "7"}}]})"}, NONE,
                   true, "Civitai", "", R"({"steps": 25, "cfg": 7.0})", false},
        RemoteCase{"SiteStepsZeroLeftOut", {200, R"({"images": [{"meta": {"steps": 0, "sampler": "Euler"}}]})"},
                   NONE, true, "Civitai", "", R"({"sampler": "Euler"})", false},
        RemoteCase{"SiteEmptyObject", {200, "{}"}, NONE, true, "Civitai", "", "{}", false},
        RemoteCase{"SiteError", {500, R"({"name": "v"})"}, HUB_ROW, true, "Hugging Face", "acme/anime", "{}", true},
        RemoteCase{"SiteSlow", {200, R"({"name": "v"})", {}, std::chrono::milliseconds(500)}, NONE, true, "Civitai",
                   "v", "{}", false},
        RemoteCase{"HubNotJson", NONE, {200, "[{"}, false, "", "", "{}", true},
        RemoteCase{"HubAnObject", NONE, {200, R"({"id": "acme/anime"})"}, false, "", "", "{}", true},
        RemoteCase{"HubEmptyList", NONE, {200, "[]"}, false, "", "", "{}", true},
        RemoteCase{"HubRowWithoutId", NONE, {200, R"([{"tags": ["lora"]}])"}, true, "Hugging Face", "", "{}", true},
        RemoteCase{"HubSlow", NONE, {200, R"([{"id": "acme/anime"}])", {}, std::chrono::milliseconds(500)}, true,
                   "Hugging Face", "acme/anime", "{}", true}),
    [](const auto& i) { return std::string(i.param.name); });

// Without an id the link ends at the hub's base address, and the description is still written.
TEST_F(Lookup, HubRowWithoutIdLinksTheHubItself) {
    sites_.on("/hub/api/models", {200, R"([{"tags": ["lora"]}])"});
    const auto r = run(lookup_remote_metadata(http_, deps_.lookup_sites, "ABC", "anime.safetensors", {}));
    EXPECT_EQ(r.at("description"), Json("Репозиторий Hugging Face: " + sites_.base() + "/hub/"));
}

struct QueryCase {
    std::string_view name, filename, search;  // search empty: no hub request
};

class HubQuery : public Lookup, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(HubQuery, FileNameBecomesTheSearch) {
    run(lookup_remote_metadata(http_, deps_.lookup_sites, "ABC", std::string(GetParam().filename), {}));
    if (GetParam().search.empty()) {
        // A name that leaves nothing to search for must not reach the hub at all.
        EXPECT_EQ(sites_.count("/hub/"), 0u);
        return;
    }
    ASSERT_EQ(sites_.count("/hub/"), 1u);
    EXPECT_EQ(sites_.seen().back().target, "/hub/api/models?search=" + std::string(GetParam().search) + "&limit=3");
}

// Folders are cut at either kind of slash, then the last extension goes, so Anime_Style.v1 keeps
// its .v1. One marker at the end is removed if a separator stands before it: model-fp16-scaled
// loses only -scaled, bare fp16 stays, and _fp16 leaves nothing. A quantisation marker takes
// everything after it, as in Q4_K_S. Underscores then become spaces, sent as %20, while hyphens
// stay.
INSTANTIATE_TEST_SUITE_P(
    Table, HubQuery,
    ::testing::Values(QueryCase{"PrecisionMarker", "my_lora_v2-fp16.safetensors", "my%20lora%20v2"},
                      QueryCase{"QuantisationTakesTheRest", "flux1-dev-Q4_K_S.gguf", "flux1-dev"},
                      QueryCase{"OneMarkerOnly", "model-fp16-scaled.safetensors", "model-fp16"},
                      QueryCase{"NoSeparatorBeforeTheMarker", "fp16.safetensors", "fp16"},
                      QueryCase{"NothingLeft", "_fp16.safetensors", ""},
                      QueryCase{"SubfoldersOfBothKinds", "styles\\old/Anime_Style.v1.safetensors",
                                "Anime%20Style.v1"}),
    [](const auto& i) { return std::string(i.param.name); });

// A picture address on the model site that redirects: followed to the site
// itself, refused towards another private address (nothing reaches it).
TEST_F(Lookup, RedirectsArePinnedToTheSiteOrPublicAddresses) {
    const auto picture = jpeg(16, 16);
    // This server would deliver a good picture, so a preview that is not saved can only mean the
    // redirect was refused. Its handler refers to picture, which must therefore be declared first
    // and outlive it.
    velmora::test::LoopbackServer elsewhere(
        io_,
        [&picture](const velmora::test::ReceivedRequest&, velmora::test::tcp::socket& socket) {
            return velmora::test::write_answer(socket, 200, {{"Content-Type", "image/jpeg"}}, picture);
        },
        "127.0.0.2");
    sites_.on("/img/ok", {200, picture});
    for (const auto& [target, saved] : {std::pair{sites_.base() + "/img/ok", true},
                                        std::pair{elsewhere.url("/img/ok"), false}}) {
        // A preview left by the first turn would stop the second from fetching anything, and its
        // false would then prove nothing about the redirect.
        fs::remove(models() / "loras" / "style.preview.png");
        sites_.on("/img/r", {302, "", {{"Location", target}}});
        sites_.on(by_hash(digest_), {200, R"({"images": [{"url": ")" + sites_.base() + R"(/img/r"}]})"});
        EXPECT_EQ(lookup("loras/style.safetensors").at("preview_saved"), saved) << target;
    }
    // The flag alone could hide a picture that was fetched and then dropped; this shows that no
    // request was sent.
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(StripHtml, TagsSpacesAndLength) {
    // The text is cut to 500 bytes after more than 2000 went in.
    EXPECT_EQ(_strip_html(std::string("<p>a</p>") + std::string(2000, 'x')).size(), 500u);
    // The bytes c2 a0 are a no-break space in UTF-8 and merge with the spaces around them into
    // one. The written-out entity is ordinary text here and stays.
    EXPECT_EQ(_strip_html("<p>Hello &nbsp;\xc2\xa0 <b>world</b></p>"), "Hello &nbsp; world");
}

}  // namespace
}  // namespace velmora::model_index::test
