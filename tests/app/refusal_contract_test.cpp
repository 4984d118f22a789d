// Every refusal a handler throws is declared on its route, over the whole
// route table: the live application's router fails the test on a refusal its
// route does not declare (support/route_contract.hpp), and each case below
// drives one refusal of a feature's routes and checks its answer and its
// declaration.
#include "live_app.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace velmora::app {
namespace {

using test::LiveApp;

// Sends requests that must be refused to a live application and compares each answer with the
// table row that caused it. The parameterized cases share one application, built before the first
// case and destroyed after the last, so what one request changes is still there for the next. The
// code in the answer is then looked up in the declaration of the route named by the row. A
// separate test walks all declarations without sending a request.
struct RefusalCase {
    std::string name;
    std::string route;  // "METHOD pattern" as registered
    // The concrete path to request, with the placeholders of `route` filled in; the two have to be
    // kept in step by hand.
    std::string target;
    std::string body;  // JSON, when not empty
    int status;
    std::string detail;
};

class DeclaredRefusal : public ::testing::TestWithParam<RefusalCase> {
protected:
    static void SetUpTestSuite() { app_ = std::make_unique<LiveApp>(); }
    // Destroying it here runs the shutdown hooks before the program's static objects are torn
    // down.
    static void TearDownTestSuite() { app_.reset(); }

    // Compares the whole "METHOD pattern" text, placeholders included, so "GET
    // /api/library/{item_id}" is found but a filled-in path is not. A key that matches nothing
    // throws, which fails the case instead of checking some other route. The reference is good
    // only while `app_` lives.
    static const net::Route& route(const std::string& key) {
        for (const auto& r : app_->router.routes())
            if (r.method + " " + r.pattern.text() == key) return r;
        throw std::invalid_argument("no route " + key);
    }

    static inline std::unique_ptr<LiveApp> app_;
};

TEST_P(DeclaredRefusal, IsAnsweredAndDeclared) {
    const RefusalCase& c = GetParam();
    // "GET /api/library/{item_id}" gives "GET".
    const std::string method = c.route.substr(0, c.route.find(' '));
    // A body of "{}" is not empty and goes out as JSON; only an empty string sends neither a body
    // nor a content type.
    const auto a = app_->call(method, c.target, c.body.empty() ? "" : "application/json", c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    const Json body = parse(a.body);
    EXPECT_EQ(body.at("detail"), Json(c.detail)) << a.body;
    EXPECT_TRUE(body.at("params").is_object()) << a.body;
    // The code is taken from the answer, not from the table, so renaming a code in both the
    // handler and the declaration needs no change here.
    EXPECT_TRUE(net::declares(route(c.route), std::string(body.at("code").as_string()))) << a.body;
}

// A code names one refusal: every route that declares it gives the same
// words, so a client's text for the code fits each of them.
TEST(RefusalCodes, NameOneTextEach) {
    LiveApp app;
    std::map<std::string, std::string> texts;
    for (const auto& r : app.router.routes())
        for (const auto& a : r.options.doc.answers) {
            // Answers without a code would all share the empty key and be compared with one
            // another.
            if (a.code.empty()) continue;
            // `emplace` keeps the first text stored for a code, and `at` points to that entry
            // whether or not this one was added, so later routes are compared with the first.
            const auto [at, added] = texts.emplace(a.code, a.description);
            EXPECT_TRUE(added || at->second == a.description)
                << a.code << ": " << at->second << " / " << a.description << " (" << r.pattern.text() << ")";
        }
}

const std::string NO_ID = "0123456789ab";

// Rows run against the shared application, so a new row must not disturb the ones after it. The
// two install rows name an unknown preset or pack and expect 404, not an installation. The two
// model_delete rows separate an empty key (400) from a well-formed key with no file (404).
INSTANTIATE_TEST_SUITE_P(
    RouteTable, DeclaredRefusal,
    ::testing::Values(
        RefusalCase{"library_item", "GET /api/library/{item_id}", "/api/library/" + NO_ID, "", 404,
                    "Not found"},
        RefusalCase{"library_zip", "POST /api/library/download-zip", "/api/library/download-zip", "{}", 400,
                    "No items selected"},
        RefusalCase{"library_url", "POST /api/library/upload-url", "/api/library/upload-url",
                    R"({"url": "ftp://site.test/cat.png"})", 400, "Only http(s) links"},
        RefusalCase{"job_cancel", "POST /api/jobs/{job_id}/cancel", "/api/jobs/0123456789/cancel", "", 404,
                    "Job not found"},
        RefusalCase{"catalog_install", "POST /api/catalog/install", "/api/catalog/install",
                    R"({"preset": "no-such-preset"})", 404, "Unknown model"},
        RefusalCase{"downloads_delete_part", "POST /api/downloads/delete-part", "/api/downloads/delete-part",
                    R"({"key": "nofolder"})", 400, "key is required"},
        RefusalCase{"control_install_nodes", "POST /api/control/install-nodes", "/api/control/install-nodes",
                    R"({"pack": "no-such-pack"})", 404, "Unknown node pack"},
        RefusalCase{"fast_idea_image", "GET /api/fast/idea/{idea_id}", "/api/fast/idea/" + NO_ID, "", 404,
                    "Not found"},
        RefusalCase{"model_delete", "POST /api/models/delete", "/api/models/delete", R"({"key": ""})", 400,
                    "key is required"},
        RefusalCase{"model_delete_unknown", "POST /api/models/delete", "/api/models/delete",
                    R"({"key": "checkpoints/none.safetensors"})", 404, "Файл модели не найден"},
        RefusalCase{"prompt_assist", "POST /api/prompt/assist", "/api/prompt/assist", R"({"text": ""})", 422,
                    "Введите текст промпта"},
        RefusalCase{"shared_state", "PUT /api/shared/state", "/api/shared/state", R"({"state": 1})", 400,
                    "state is required"},
        RefusalCase{"update_channel", "POST /api/launcher/updates/channel", "/api/launcher/updates/channel",
                    R"({"channel": "nightly"})", 400, "Invalid update channel"},
        RefusalCase{"gpu_profile", "POST /api/launcher/gpu-profile", "/api/launcher/gpu-profile",
                    R"({"profile": "no-such-profile"})", 400, "Unknown GPU profile"},
        RefusalCase{"lora_export", "GET /api/lora/export", "/api/lora/export", "", 422,
                    "В датасете нет картинок"},
        RefusalCase{"lora_caption", "POST /api/lora/caption", "/api/lora/caption", "{}", 422,
                    "Нет картинок без подписи"},
        RefusalCase{"lora_clean", "POST /api/lora/clean", "/api/lora/clean", "{}", 422,
                    "Выберите картинки для очистки"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::app
