#include "comfy/client/client.hpp"
#include "config/settings.hpp"
#include "controls/cache.hpp"
#include "controls/routes.hpp"
#include "core/base64.hpp"
#include "core/log.hpp"
#include "library/library.hpp"
#include "library/png_builder.hpp"
#include "net/http_client.hpp"
#include "net/server_fixture.hpp"
#include "net/tasks.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/test_env.hpp"
#include "workflows/registry/registry.hpp"

#include <gtest/gtest.h>

namespace velmora::controls {
namespace {

using namespace std::chrono_literals;
using net::test::Reply;

// Gives a decodable picture of the asked size; fields of the spec other than width and height keep
// their defaults.
std::string rgb_png(std::uint32_t w, std::uint32_t h) {
    library::testing::PngSpec s;
    s.width = w;
    s.height = h;
    return library::testing::png(s);
}

// The engine's own Canny node in the stand-in's catalogue.
standin::Script canny_script() {
    standin::Script s = standin::Script::defaults();
    // Starts from a copy of VAEDecode so that the fields not replaced below, its outputs among
    // them, stay in the shape the catalogue uses.
    JsonObject canny = s.catalogue.at("VAEDecode").as_object();
    canny["name"] = "Canny";
    canny["input"] = parse(R"({"required": {"image": ["IMAGE"], "low_threshold": ["FLOAT", {}],
                                             "high_threshold": ["FLOAT", {}]}})");
    // Has to name the same inputs as the block above, in their order; change the two together.
    canny["input_order"] = parse(R"({"required": ["image", "low_threshold", "high_threshold"]})");
    s.catalogue["Canny"] = std::move(canny);
    return s;
}

// Owns everything a control route touches. Objects bound to the event loop are built, stopped and
// released on that loop, because the test itself runs on another thread.
class ControlRoutes : public ::testing::Test {
protected:
    ControlRoutes() : server_(router_) {
        set_stderr_logging(false);
        // The order follows the dependencies: the client needs the HTTP client and the address of
        // an engine that has been started, and the registry needs the client.
        server_.on_loop([this]() -> asio::awaitable<void> {
            const auto ex = server_.executor();
            http_ = std::make_unique<net::HttpClient>(ex);
            engine_ = std::make_unique<standin::EngineStandin>(ex, std::nullopt, canny_script());
            engine_->start();
            // Short retry delays, 50 ms growing to at most 100 ms, keep a test from waiting long
            // if the first connection attempt fails.
            comfy::ComfyClientOptions o;
            o.backoff_initial = 50ms;
            o.backoff_max = 100ms;
            client_ = std::make_unique<comfy::ComfyClient>(*http_, ex, engine_->url(), std::nullopt, o);
            registry_ = std::make_unique<workflows::WorkflowRegistry>(*client_, settings_);
            library_ = std::make_unique<library::Library>(dir_.path() / "lib");
            co_return;
        }());
        // The callbacks look up the pointers when a request runs, not at registration, so they
        // must not be called once the destructor has reset them.
        register_control_routes(
            router_,
            ControlRoutesDeps{
                .comfy = [this]() -> comfy::ComfyClient& { return *client_; },
                .library = [this]() -> library::Library& { return *library_; },
                .workflows = [this]() -> workflows::WorkflowRegistry& { return *registry_; },
                .add_downloads =
                    [this](const std::vector<catalog::File>& files, const std::string& group) {
                        // Writes one line per file, such as "control:sd15
                        // controlnet/control_v11p_sd15_canny_fp16.safetensors". Nothing is
                        // filtered here, so a file passed twice would appear twice.
                        for (const auto& f : files) added_.push_back(group + " " + f.folder + "/" + f.name);
                    },
                .wait_keys = [this](std::vector<std::string>)
                    -> asio::awaitable<std::pair<bool, std::optional<std::string>>> { co_return wait_result_; },
                .downloads_public = [] { return JsonArray{"entry"}; },
                .data_dir = [this] { return dir_.path(); },
                .managed_comfy_dir = []() -> std::optional<std::filesystem::path> { return std::nullopt; },
            });
    }
    // Stops the client before the engine it talks to, then releases the users before what they
    // use: registry, client, engine, HTTP client. The library is left to the member destructors.
    ~ControlRoutes() override {
        server_.on_loop([this]() -> asio::awaitable<void> {
            co_await client_->stop();
            co_await engine_->stop();
            registry_.reset();
            client_.reset();
            engine_.reset();
            http_.reset();
        }());
        set_stderr_logging(true);
    }
    // Starts the client and holds the test thread until it reports online. The sleep between
    // checks gives the loop back, so that the connection can make progress meanwhile.
    void go_online() {
        server_.on_loop([this]() -> asio::awaitable<void> {
            client_->start();
            while (!client_->online()) co_await net::sleep_for(2ms);
        }());
    }
    Reply post(std::string path, const Json& body) {
        return net::test::fetch(server_.port(), "POST", std::move(path), {{"Content-Type", "application/json"}},
                                dumps(body));
    }
    // Works only for a JSON reply with a string detail; a success body without that field makes
    // at() throw and fails the test.
    std::string detail(const Reply& r) { return std::string(parse(r.body).at("detail").as_string()); }
    std::size_t prompts() {
        // The size is taken on the loop, where the engine adds its prompts, so the test thread
        // never reads the list while it changes.
        return server_.on_loop([this]() -> asio::awaitable<std::size_t> { co_return engine_->prompts().size(); }());
    }

    velmora::testing::TempDir dir_;
    config::Settings settings_;
    // Must stay above server_, which is constructed from it; members are built in the order they
    // are declared.
    net::Router router_;
    net::test::ServerFixture server_;
    std::unique_ptr<net::HttpClient> http_;
    std::unique_ptr<standin::EngineStandin> engine_;
    std::unique_ptr<comfy::ComfyClient> client_;
    std::unique_ptr<workflows::WorkflowRegistry> registry_;
    std::unique_ptr<library::Library> library_;
    std::vector<std::string> added_;
    // What wait_keys answers at once, whatever keys it is given: a flag and an optional error
    // text.
    std::pair<bool, std::optional<std::string>> wait_result_{true, std::nullopt};
};

TEST_F(ControlRoutes, PreviewMissThenHitSharesKeyAcrossForms) {
    go_online();
    const std::string b64 = base64_encode(rgb_png(16, 16));
    const Reply first = post("/api/control/preview", JsonObject{{"image_data", b64}, {"type", "canny"}});
    ASSERT_EQ(first.status, 200) << first.body;
    const JsonObject a = parse(first.body).as_object();
    EXPECT_FALSE(a.contains("cached"));
    EXPECT_TRUE(a.at("image").as_string().starts_with("data:image/png;base64,"));
    // Leading blanks, a data URL prefix and a trailing newline must all be stripped before
    // decoding, or this request would miss the cache or be refused.
    const Reply second = post("/api/control/preview",
                              JsonObject{{"image_data", "  data:image/png;base64," + b64 + "\n"}, {"type", "canny"}});
    ASSERT_EQ(second.status, 200) << second.body;
    const JsonObject b = parse(second.body).as_object();
    EXPECT_EQ(dumps(b.at("cached")), "true");
    EXPECT_EQ(b.at("image"), a.at("image"));
    EXPECT_EQ(prompts(), 1u);
    // The canny preview asked for no weight files on either request.
    EXPECT_TRUE(added_.empty());
}

TEST_F(ControlRoutes, PreviewRefusals) {
    Reply r = post("/api/control/preview", JsonObject{{"type", "canny"}});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(detail(r), "Движок генерации не подключён");
    // From here on the connection is up, so each refusal below comes from the request itself.
    go_online();
    const std::string b64 = base64_encode(rgb_png(8, 8));
    struct Row {
        JsonObject body;
        int status;
        std::string detail;
    };
    // The first two rows carry a good picture and fail on the type; the others have a valid type
    // and fail on the picture. Absent or unreadable input gives 422, a library id that finds
    // nothing gives 404.
    const Row rows[] = {
        {{{"type", "blur"}, {"image_data", b64}}, 404, "Препроцессор для «blur» не найден"},
        {{{"type", "depth"}, {"image_data", b64}}, 404, "Препроцессор для «depth» не найден"},  // not offered
        {{{"type", "canny"}}, 422, "Нет изображения для предпросмотра"},
        {{{"type", "canny"}, {"source", "upload:x"}}, 422, "Нет изображения для предпросмотра"},
        {{{"type", "canny"}, {"source", "library:"}}, 404, "Изображение не найдено"},
        {{{"type", "canny"}, {"source", "library:nope"}}, 404, "Изображение не найдено"},
        {{{"type", "canny"}, {"image_data", "abc"}}, 422, "Изображение для предпросмотра не в формате Base64"},
    };
    for (const Row& row : rows) {
        const Reply got = post("/api/control/preview", row.body);
        EXPECT_EQ(got.status, row.status) << dumps(row.body) << " " << got.body;
        EXPECT_EQ(detail(got), row.detail) << dumps(row.body);
    }
    // Valid Base64 of two bytes that are no picture, so it fails one step later than "abc" does.
    const Reply junk = post("/api/control/preview", JsonObject{{"type", "canny"}, {"image_data", base64_encode("no")}});
    EXPECT_EQ(junk.status, 422);
    EXPECT_TRUE(detail(junk).starts_with("Не удалось прочитать изображение")) << junk.body;
    EXPECT_EQ(prompts(), 0u);
}

TEST_F(ControlRoutes, InstallQueuesMissingKitFiles) {
    go_online();
    // The recorder keeps duplicates, so the single canny line below shows that the route drops the
    // repeated type before it asks for downloads.
    Reply r = post("/api/control/install", JsonObject{{"preset", "sd15"}, {"types", JsonArray{"canny", "canny", "tile"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"downloads":["entry"]})");
    EXPECT_EQ(added_, (std::vector<std::string>{"control:sd15 controlnet/control_v11p_sd15_canny_fp16.safetensors",
                                                "control:sd15 controlnet/control_v11f1e_sd15_tile_fp16.safetensors"}));
    // The recorder only grows, so it is emptied before the next request is judged.
    added_.clear();
    r = post("/api/control/install", JsonObject{{"preset", "qwen21"}, {"types", JsonArray{"reference"}}});
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(added_.empty());
    // A body without a preset gets the same answer as one with an unknown preset.
    for (const Json& body : {Json(JsonObject{}), Json(JsonObject{{"preset", "nope"}})}) {
        r = post("/api/control/install", body);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(detail(r), "У этой модели нет ControlNet");
    }
}

TEST_F(ControlRoutes, InstallPreprocessorAndNodes) {
    Reply r = post("/api/control/install-preprocessor", JsonObject{});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(detail(r), "preprocessor is required");
    // Tile is accepted as a control type by the install route above, yet it is refused here, with
    // the same status as an empty body.
    r = post("/api/control/install-preprocessor", JsonObject{{"type", "tile"}});
    EXPECT_EQ(r.status, 400);
    r = post("/api/control/install-preprocessor", JsonObject{{"type", "canny"}});
    // Compares the raw text, so the order of the keys counts too. Zero files queued is still a
    // success.
    EXPECT_EQ(r.body, R"({"downloads":["entry"],"queued":0})");
    r = post("/api/control/install-preprocessor", JsonObject{{"preprocessor", " HEDPreprocessor "}});
    EXPECT_EQ(r.body, R"({"downloads":["entry"],"queued":1})");
    EXPECT_EQ(added_, (std::vector<std::string>{
                          "preprocessor:HEDPreprocessor preprocessors/lllyasviel/Annotators/ControlNetHED.pth"}));
    // No pack name and an unknown one are answered alike.
    for (const Json& body : {Json(JsonObject{}), Json(JsonObject{{"pack", "any"}})}) {
        r = post("/api/control/install-nodes", body);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(detail(r), "Unknown node pack");
    }
}

}  // namespace
}  // namespace velmora::controls
