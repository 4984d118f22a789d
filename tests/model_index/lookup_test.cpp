/*
 * Runs the model lookup route against a fake web server that plays two sites: one asked by file
 * hash, then one searched by file name. The fixture scans two small files and computes the LoRA's
 * digest. A test sets answers for given paths, posts a key and checks the reply, the saved preview
 * and the requests the server saw.
 */
#include "model_index/manager_fixture.hpp"

#include "library/image_ops.hpp"
#include "model_index/remote_lookup.hpp"
#include "support/model_sites.hpp"

namespace velmora::model_index::test {
namespace {

using velmora::testing::read_file;
using Answer = velmora::test::FakeModelSites::Answer;

std::string jpeg(int w, int h) {
    return library::encode_jpeg(library::from_raw8(std::string(std::size_t(w) * h * 3, '\x40'), w, h, 3), 80);
}

class Lookup : public ManagerRoutes {
protected:
    Lookup() : sites_(io_) {
        // One server stands for both sites, the second under `/hub`, so the paths it has seen tell
        // them apart.
        deps_.lookup_sites = {sites_.base(), sites_.base() + "/hub"};
        add_route("POST", "/api/models/lookup");
        write_file(models() / "loras" / "style.safetensors", "lora bytes");
        write_file(models() / "checkpoints" / "ck.safetensors", "ckpt bytes");
        scan();
        // The scan has to come first: the digest is asked for by the key of a record in the index.
        digest_ = index_->file_sha256("loras/style.safetensors");
    }
    std::string by_hash(const std::string& digest) const { return "/api/v1/model-versions/by-hash/" + digest; }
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
    // From this reply the title joins the model and version names, `SDXL 1.0` gives family `sdxl`,
    // the triggers lose their spaces and the empty word, and only the first image's `meta` becomes
    // `recommended`.
    sites_.on(by_hash(digest_),
              {200, R"({"name": "v2", "baseModel": "SDXL 1.0", "trainedWords": [" a ", "", "b"],
                        "description": "<p>Hello&nbsp; <b>world</b></p>", "model": {"name": "Foo"},
                        "images": [{"url": ")" + picture + R"(", "meta": {"sampler": "Euler"}}, {"meta": {"steps": 30}}]})"});
    token_ = "tok";
    const auto a = lookup("loras/style.safetensors");
    // Collected in order, as the order of the reply's keys is checked too.
    std::vector<std::string> keys;
    for (const auto& kv : a.as_object()) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"found", "source", "title", "base_model", "family", "triggers",
                                              "description", "preview_url", "recommended", "sha256", "preview_saved",
                                              "model"}));
    EXPECT_EQ(a.at("title"), "Foo · v2");
    EXPECT_EQ(a.at("family"), "sdxl");
    EXPECT_EQ(dumps(a.at("triggers")), R"(["a", "b"])");
    EXPECT_EQ(a.at("description"), "Hello&nbsp; world");
    EXPECT_EQ(dumps(a.at("recommended")), R"({"sampler": "Euler"})");
    EXPECT_EQ(a.at("preview_saved"), true);
    EXPECT_EQ(a.at("model").at("preview"), "style.preview.png");
    // The 1024 × 1536 picture is scaled by one half, which keeps its proportions.
    const auto stored = library::Image::decode(read_file(models() / "loras" / "style.preview.png"));
    EXPECT_EQ(stored.width(), 512);
    EXPECT_EQ(stored.height(), 768);
    EXPECT_FALSE(stored.has_alpha());
    EXPECT_EQ(sites_.seen().front().header("Authorization"), "Bearer tok");
    EXPECT_EQ(sites_.seen().front().header("User-Agent"), "VelmoraStudio/1.0");
    EXPECT_EQ(invalidated_, 1);
    // The preview file now exists, so the second lookup does not fetch the picture again and
    // reports that it saved none.
    const auto again = lookup("loras/style.safetensors");
    EXPECT_EQ(again.at("preview_saved"), false);
    EXPECT_EQ(sites_.count("/img/"), 1u);
}

// No answer is set, so the hash request finds nothing and the hub search follows, with the file
// name less its ending. An empty token sends no Authorization header, and with nothing stored the
// workflows are not invalidated.
TEST_F(Lookup, NothingFoundStoresNothing) {
    const auto a = lookup("loras/style.safetensors");
    EXPECT_EQ(a.at("found"), false);
    EXPECT_EQ(a.at("sha256"), Json(digest_));
    EXPECT_EQ(invalidated_, 0);
    ASSERT_EQ(sites_.count("/hub/api/models"), 1u);
    EXPECT_FALSE(sites_.seen().front().header("Authorization"));
    EXPECT_EQ(sites_.seen().back().target, "/hub/api/models?search=style&limit=3");
}

TEST_F(Lookup, HubRowGivesFamilyFromIdAndTags) {
    // The id says `sdxl` and a tag says `flux`: the id wins.
    sites_.on("/hub/api/models", {200, R"([{"id": "acme/my-sdxl-lora", "tags": ["lora", "flux"]}])"});
    const auto a = lookup("loras/style.safetensors");
    EXPECT_EQ(a.at("source"), "Hugging Face");
    EXPECT_EQ(a.at("family"), "sdxl");
    EXPECT_EQ(a.at("description"), Json("Репозиторий Hugging Face: " + sites_.base() + "/hub/acme/my-sdxl-lora"));
}

struct PreviewCase {
    std::string_view name;
    int status;
    std::string body;
    bool saved;
};

class LookupPreview : public Lookup, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(LookupPreview, OnlyAcceptablePicturesAreSaved) {
    sites_.on("/img/x", {GetParam().status, GetParam().body});
    sites_.on(by_hash(digest_), {200, R"({"images": [{"url": ")" + sites_.base() + R"(/img/x"}]})"});
    const auto a = lookup("loras/style.safetensors");
    EXPECT_EQ(a.at("preview_saved"), GetParam().saved);
    EXPECT_EQ(fs::exists(models() / "loras" / "style.preview.png"), GetParam().saved);
    EXPECT_EQ(invalidated_, 1);  // the results are stored either way
}

// The limit of 20000000 bytes is inclusive. Zero bytes after the end of the JPEG bring it to the
// exact size without spoiling the picture, so one byte more is what gets it refused.
INSTANTIATE_TEST_SUITE_P(
    Table, LookupPreview,
    ::testing::Values(PreviewCase{"Jpeg", 200, jpeg(16, 16), true}, PreviewCase{"NotFound", 404, "", false},
                      PreviewCase{"Html", 200, "<html>no</html>", false},
                      PreviewCase{"Exactly20MB", 200, jpeg(16, 16) + std::string(20'000'000 - jpeg(16, 16).size(), '\0'), true},
                      PreviewCase{"Over20MB", 200, jpeg(16, 16) + std::string(20'000'001 - jpeg(16, 16).size(), '\0'), false}),
    [](const auto& i) { return std::string(i.param.name); });

// The picture addresses come from the site's reply: a local file, a private network and localhost.
// The lookup itself still answers 200; only the picture is left out.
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
    // The record outlives its file. This checkpoint was not hashed before, so no stored digest can
    // answer and the read fails with 500.
    fs::remove(models() / "checkpoints" / "ck.safetensors");
    EXPECT_TRUE(lookup("checkpoints/ck.safetensors", 500).at("detail").as_string().starts_with("Не удалось прочитать файл: "));
}

// The text is cut to 500. A real no-break space (C2 A0) is collapsed like other white space, but
// the entity `&nbsp;` stays as text.
TEST(StripHtml, TagsSpacesAndLength) {
    EXPECT_EQ(_strip_html(std::string("<p>a</p>") + std::string(2000, 'x')).size(), 500u);
    EXPECT_EQ(_strip_html("<p>Hello &nbsp;\xc2\xa0 <b>world</b></p>"), "Hello &nbsp; world");
}

}  // namespace
}  // namespace velmora::model_index::test
