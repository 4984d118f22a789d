// Web-view windows on a display of the test's own: the script bridge both
// ways, the window events, destroy from a worker thread, and local storage
// across two windows on one profile folder.
#include "platform/webview/webview.hpp"

#include "support/test_env.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace velmora::platform::webview {
namespace {

// One display and one GTK per process.
class Display : public ::testing::Environment {
public:
    void SetUp() override {
        xvfb = std::make_unique<velmora::testing::Xvfb>();
        init("Velmora.Studio");
    }
    void TearDown() override { xvfb.reset(); }
    std::unique_ptr<velmora::testing::Xvfb> xvfb;
};
const auto* const display = ::testing::AddGlobalTestEnvironment(new Display);

// The page script's `body` runs once the bridge is ready; done(value) ends it.
std::string page(const std::string& body) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head><body><script>\n"
           "window.addEventListener('velmora-bridge-ready', async () => {\n" + body + "\n});\n</script></body></html>";
}

struct Shown {
    Json result;
    bool shown = false;
    int loaded = 0;
    std::thread::id done_thread;
};

// Shows `html` with the bridge methods echo, fail and done; done records
// its argument and closes the window from its worker thread.
Shown show(const std::string& html, const std::filesystem::path& profile) {
    Shown run;
    std::mutex lock;
    Window* self = nullptr;
    BridgeMethods methods = {
        {"echo", [](const Json& arg) { return arg; }},
        {"fail", [](const Json&) -> Json { throw std::runtime_error("refused"); }},
        {"done",
         [&](const Json& arg) {
             {
                 std::lock_guard hold(lock);
                 run.result = arg;
                 run.done_thread = std::this_thread::get_id();
             }
             self->destroy();
             return Json(true);
         }},
    };
    WindowOptions o;
    o.title = "Velmora Test";
    o.width = 400;
    o.height = 300;
    o.background = "#1d1d20";
    o.html = html;
    o.profile_dir = profile;
    Window window(o, methods);
    self = &window;
    window.on_shown([&] { run.shown = true; });
    window.on_loaded([&] { ++run.loaded; });
    window.run();
    std::lock_guard hold(lock);
    return run;
}

TEST(WebView, BridgeCarriesJsonBothWaysOnAWorkerThread) {
    velmora::testing::TempDir dir;
    const Shown run = show(page("const v = await velmoraBridge.echo({a: 1, 'т': 'ü', list: [true, null]});\n"
                              "let refused = '';\n"
                              "try { await velmoraBridge.fail(); } catch (e) { refused = e.message; }\n"
                              "velmoraBridge.done({echoed: v, refused, names: Object.keys(velmoraBridge)});"),
                         dir.path() / "profile");
    EXPECT_EQ(run.result.at("echoed"), parse(R"({"a": 1, "т": "ü", "list": [true, null]})"));
    EXPECT_EQ(run.result.at("refused"), Json("refused"));
    EXPECT_EQ(run.result.at("names"), parse(R"(["echo", "fail", "done"])"));
    EXPECT_TRUE(run.shown);
    EXPECT_GE(run.loaded, 1);
    EXPECT_NE(run.done_thread, std::this_thread::get_id());
}

TEST(WebView, LocalStorageOutlivesTheWindow) {
    velmora::testing::TempDir dir;
    show(page("localStorage.setItem('velmora.lang', 'en'); velmoraBridge.done(localStorage.getItem('velmora.lang'));"),
         dir.path() / "profile");
    const Shown second = show(page("velmoraBridge.done(localStorage.getItem('velmora.lang'));"), dir.path() / "profile");
    EXPECT_EQ(second.result, Json("en"));
}

}  // namespace
}  // namespace velmora::platform::webview
