/*
 * Sends the control preview and install requests over HTTP and checks the status, the detail text
 * and the side effects together. A new fixture leaves the engine client unstarted, so a test that
 * needs a rendered preview calls go_online first, and the others see how a route answers without
 * an engine. After a reply, queued and queue_public read the download queue and prompts counts
 * what reached the engine. A count of zero shows that a refusal came before any rendering was
 * asked for.
 */
#include "controls/cache.hpp"
#include "controls/preprocessors.hpp"
#include "controls/routes/preview_input.hpp"
#include "core/base64.hpp"
#include "routes_fixture.hpp"

namespace velmora::controls {
namespace {

using net::test::Reply;
using test::ControlRoutes;
using test::rgb_png;

// The cache key is made from the decoded picture, not from the text of the field, so bare Base64
// and a padded data URL of the same bytes must meet in one entry.
TEST_F(ControlRoutes, PreviewMissThenHitSharesKeyAcrossForms) {
    go_online();
    const std::string b64 = base64_encode(rgb_png(16, 16));
    const Reply first = post("/api/control/preview", JsonObject{{"image_data", b64}, {"type", "canny"}});
    ASSERT_EQ(first.status, 200) << first.body;
    const JsonObject a = parse(first.body).as_object();
    // A miss leaves the field out instead of sending false; only the hit below carries it.
    EXPECT_FALSE(a.contains("cached"));
    EXPECT_TRUE(a.at("image").as_string().starts_with("data:image/png;base64,"));
    const Reply second =
        post("/api/control/preview",
             JsonObject{{"image_data", "  data:image/png;base64," + b64 + "\n"}, {"type", "canny"}});
    ASSERT_EQ(second.status, 200) << second.body;
    const JsonObject b = parse(second.body).as_object();
    EXPECT_EQ(dumps(b.at("cached")), "true");
    EXPECT_EQ(b.at("image"), a.at("image"));
    // Two requests but one prompt, so the second picture came from the cache.
    EXPECT_EQ(prompts(), 1u);
    EXPECT_TRUE(queued().empty());
}

TEST_F(ControlRoutes, PreviewRefusals) {
    // This body has no picture either, so the 503 also fixes the order: the connection is checked
    // before the request's content.
    Reply r = post("/api/control/preview", JsonObject{{"type", "canny"}});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(detail(r), "Движок генерации не подключён");
    go_online();
    const std::string b64 = base64_encode(rgb_png(8, 8));
    struct Row {
        JsonObject body;
        int status;
        std::string detail;
    };
    // A type that can't be resolved gives 404 even with a good picture. A source without the
    // library: prefix counts as no picture (422), while library: with an empty or unknown id is a
    // lookup that finds nothing (404). "abc" fails as Base64 because three characters don't fill a
    // group of four.
    const Row rows[] = {
        {{{"type", "blur"}, {"image_data", b64}}, 404, "Препроцессор для «blur» не найден"},
        {{{"type", "depth"}, {"image_data", b64}}, 404, "Препроцессор для «depth» не найден"},  // not offered
        {{{"type", "canny"}}, 422, "Нет изображения для предпросмотра"},
        {{{"type", "canny"}, {"source", "upload:x"}}, 422, "Нет изображения для предпросмотра"},
        {{{"type", "canny"}, {"source", "library:"}}, 404, "Изображение не найдено"},
        {{{"type", "canny"}, {"source", "library:nope"}}, 404, "Изображение не найдено"},
        {{{"type", "canny"}, {"image_data", "abc"}},
         422,
         "Изображение для предпросмотра не в формате Base64"},
    };
    for (const Row& row : rows) {
        const Reply got = post("/api/control/preview", row.body);
        EXPECT_EQ(got.status, row.status) << dumps(row.body) << " " << got.body;
        EXPECT_EQ(detail(got), row.detail) << dumps(row.body);
    }
    // "no" encodes to valid Base64 (bm8=), so this gets past the decoding step and fails only when
    // the two bytes are read as a picture.
    const Reply junk =
        post("/api/control/preview", JsonObject{{"type", "canny"}, {"image_data", base64_encode("no")}});
    EXPECT_EQ(junk.status, 422);
    EXPECT_TRUE(detail(junk).starts_with("Не удалось прочитать изображение")) << junk.body;
    EXPECT_EQ(prompts(), 0u);
}

TEST_F(ControlRoutes, InstallQueuesMissingKitFiles) {
    go_online();
    // Canny is named twice but gives one record, and the records keep the order of the request.
    Reply r = post("/api/control/install",
                   JsonObject{{"preset", "sd15"}, {"types", JsonArray{"canny", "canny", "tile"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse(r.body), Json(JsonObject{{"downloads", queue_public()}}));
    EXPECT_EQ(queued(), (std::vector<std::string>{
                            "control:sd15 controlnet/control_v11p_sd15_canny_fp16.safetensors",
                            "control:sd15 controlnet/control_v11f1e_sd15_tile_fp16.safetensors"}));
    // Without this the two sd15 records would still be listed and the empty check below would
    // fail.
    clear_queue();
    // A known preset whose type adds no file is a success with nothing queued, unlike the 404 for
    // a preset that is absent or unknown.
    r = post("/api/control/install", JsonObject{{"preset", "qwen21"}, {"types", JsonArray{"reference"}}});
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(queued().empty());
    for (const Json& body : {Json(JsonObject{}), Json(JsonObject{{"preset", "nope"}})}) {
        r = post("/api/control/install", body);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(detail(r), "У этой модели нет ControlNet");
    }
}

// Runs without go_online: queueing a preprocessor's weights doesn't need a connected engine.
TEST_F(ControlRoutes, InstallPreprocessor) {
    Reply r = post("/api/control/install-preprocessor", JsonObject{});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(detail(r), "preprocessor is required");
    r = post("/api/control/install-preprocessor", JsonObject{{"type", "tile"}});
    EXPECT_EQ(r.status, 400);
    // Canny resolves to a preprocessor but adds no download, so the reply is a success that counts
    // 0.
    r = post("/api/control/install-preprocessor", JsonObject{{"type", "canny"}});
    EXPECT_EQ(parse(r.body), Json(JsonObject{{"downloads", queue_public()}, {"queued", 0}}));
    // The blanks around the name are trimmed; otherwise they would show up in the group of the
    // queued record.
    r = post("/api/control/install-preprocessor", JsonObject{{"preprocessor", " HEDPreprocessor "}});
    EXPECT_EQ(parse(r.body), Json(JsonObject{{"downloads", queue_public()}, {"queued", 1}}));
    EXPECT_EQ(queued(),
              (std::vector<std::string>{
                  "preprocessor:HEDPreprocessor preprocessors/lllyasviel/Annotators/ControlNetHED.pth"}));
}

// Plants a cache entry under the key the route would compute, then asks while offline. The 503
// shows that the connection check comes before the cache lookup.
TEST_F(ControlRoutes, PreviewOfflineRefusedEvenWithCacheEntry) {
    const std::string picture = rgb_png(8, 8);
    const auto pre = resolve_preprocessor("canny");
    ASSERT_TRUE(pre);
    const std::string key =
        _cn_pre_cache_key(composed_preview_picture(picture), pre->cls, pre->inputs).second;
    // The fixture points VELMORA_DATA_DIR at dir_, so this is the data folder the routes work
    // with.
    _cn_pre_cache_save(dir_.path(), key, rgb_png(2, 2));
    const Reply r =
        post("/api/control/preview", JsonObject{{"image_data", base64_encode(picture)}, {"type", "canny"}});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(detail(r), "Движок генерации не подключён");
}

TEST_F(ControlRoutes, PreviewOfLibraryPicture) {
    go_online();
    // The id comes from the stored entry, and the request names the picture by that id alone, with
    // no image_data.
    const std::string id(library_->add(rgb_png(12, 10), "upload").at("id").as_string());
    const Reply r = post("/api/control/preview", JsonObject{{"source", "library:" + id}, {"type", "canny"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(parse(r.body).at("image").as_string().starts_with("data:image/png;base64,"));
    EXPECT_EQ(prompts(), 1u);
}

// Softedge needs a weight file, so the preview queues it and waits. The fixture's queue callback
// turns the active record into an error, which the route must report as 400 without sending a
// prompt.
TEST_F(ControlRoutes, PreviewWeightDownloadFailure) {
    go_online();
    struct Row {
        std::optional<std::string> error;
        std::string detail;
    };
    const Row rows[] = {{"HTTP 404", "Не удалось скачать препроцессор: HTTP 404"},
                        {"cancelled", "Не удалось скачать препроцессор: cancelled"},
                        {std::nullopt, "Не удалось скачать препроцессор: error"}};
    for (const Row& row : rows) {
        clear_queue();
        // The outer optional becomes set even when the row's error is empty, so the third row
        // still fails its download; with no error text the message ends in the plain word "error".
        outcome_ = row.error;
        const Reply r = post("/api/control/preview",
                             JsonObject{{"image_data", base64_encode(rgb_png(8, 8))}, {"type", "softedge"}});
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(detail(r), row.detail);
        EXPECT_EQ(queued(),
                  (std::vector<std::string>{
                      "preprocessor:HEDPreprocessor preprocessors/lllyasviel/Annotators/ControlNetHED.pth"}));
    }
    EXPECT_EQ(prompts(), 0u);
}

TEST_F(ControlRoutes, PreviewPictureLimits) {
    go_online();
    net::test::Client client(server_.port());
    // Only the headers are sent, announcing one byte over the limit. The 413 therefore has to come
    // from Content-Length, before any body arrives.
    client.send_raw(
        "POST /api/control/preview HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(MAX_PREVIEW_BODY + 1) + "\r\n\r\n");
    EXPECT_EQ(client.read().status, 413);
    // Each side is limited on its own: 8193 × 1 is refused although it holds very few pixels.
    for (const auto& [w, h] : {std::pair{MAX_PREVIEW_SIDE + 1, 1}, std::pair{1, MAX_PREVIEW_SIDE + 1}}) {
        const Reply r = post("/api/control/preview",
                             JsonObject{{"image_data", base64_encode(rgb_png(w, h))}, {"type", "canny"}});
        EXPECT_EQ(r.status, 422);
        EXPECT_EQ(detail(r), "Изображение для предпросмотра больше 8192 × 8192 пикселей: " +
                                 std::to_string(w) + " × " + std::to_string(h));
    }
    EXPECT_EQ(prompts(), 0u);
}

TEST_F(ControlRoutes, PreviewWithoutEngineImage) {
    go_online();
    server_.on_loop([this]() -> asio::awaitable<void> {
        // The engine finishes the prompt but hands back an empty body with status 200, so success
        // has to be judged by the bytes and not by the status.
        engine_->set_answer("GET", "/view", standin::CannedAnswer{200, "", "image/png"});
        co_return;
    }());
    const Reply r = post("/api/control/preview",
                         JsonObject{{"image_data", base64_encode(rgb_png(8, 8))}, {"type", "canny"}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(detail(r), "Препроцессор не вернул изображение");
    // The failed result must not create a cache entry, or later requests would be answered from
    // it.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "cn_pre_cache"));
}

}  // namespace
}  // namespace velmora::controls
