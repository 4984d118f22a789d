// A project's canvas in the studio window's engine (WebKitGTK), against
// the built server with the web UI beside it: the window takes the studio
// cookie through the tab shell as the studio window does, then opens the
// project, and a mouse stroke made with real X input is saved. The server's
// record then holds a layer with tiles, each the gzip of 256 x 256 RGBA (so
// the tile worker ran), the page kept its unsaved steps in the profile's
// IndexedDB, the stroke comes back after a reload, and the page reported no
// script error through the window's script bridge.
#include "app/running_server.hpp"
#include "app/studio_process.hpp"
#include "core/json.hpp"
#include "platform/webview/webview.hpp"
#include "support/test_env.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace velmora::platform::webview {
namespace {

using app::test::StudioProcess;
using velmora::testing::TempDir;

using Answer = app::test::HttpAnswer;

// Chunked transfer coding undone; the text as it is when it is not chunked.
std::string unchunk(const std::string& s) {
    std::string out;
    std::size_t at = 0;
    while (at < s.size()) {
        const auto eol = s.find("\r\n", at);
        if (eol == std::string::npos) break;
        const std::size_t size = std::stoul(s.substr(at, eol - at), nullptr, 16);
        if (size == 0) break;
        out += s.substr(eol + 2, size);
        at = eol + 2 + size + 2;
    }
    return out;
}

// One request over loopback with Connection: close, its body unchunked.
Answer http(int port, const std::string& method, const std::string& path, const std::string& json = {}) {
    Answer a = app::test::http_call(port, method, path, {}, json);
    if (const auto coding = a.header("Transfer-Encoding"); coding && *coding == "chunked")
        a.body = unchunk(a.body);
    return a;
}

// The bytes `gz` stand for when they are one gzip member; none otherwise.
std::optional<std::string> gunzip(const std::string& gz) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    std::string out;
    char buf[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

// Runs `fn` on the GTK thread and waits for it.
template <class Fn>
auto on_gtk(Fn fn) -> decltype(fn()) {
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    auto* heap = new std::function<void()>([task] { (*task)(); });
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return result.get();
}

constexpr const char* TITLE = "Velmora Canvas";

// The web view of the window titled TITLE; GTK thread.
WebKitWebView* the_view() {
    GList* windows = gtk_window_list_toplevels();
    WebKitWebView* view = nullptr;
    for (GList* w = windows; w && !view; w = w->next)
        if (GTK_IS_BIN(w->data) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), TITLE) == 0)
            if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data)); child && WEBKIT_IS_WEB_VIEW(child))
                view = WEBKIT_WEB_VIEW(child);
    g_list_free(windows);
    return view;
}

using Texts = std::vector<std::pair<std::string, std::string>>;

// The body of an async function run in the page, given `texts` as its
// arguments; its result as JSON text, or "error: " and WebKit's words.
std::string page_eval(const std::string& body, const Texts& texts = {}) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto result = done->get_future();
    on_gtk([&body, &texts, done] {
        auto* keep = new std::shared_ptr<std::promise<std::string>>(done);
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        for (const auto& [name, text] : texts)
            g_variant_builder_add(&args, "{sv}", name.c_str(), g_variant_new_string(text.c_str()));
        webkit_web_view_call_async_javascript_function(
            the_view(), body.c_str(), -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* res, gpointer data) {
                auto* promise = static_cast<std::shared_ptr<std::promise<std::string>>*>(data);
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
                if (!value) {
                    (*promise)->set_value(std::string("error: ") + (error ? error->message : "?"));
                    if (error) g_error_free(error);
                } else {
                    gchar* json = jsc_value_to_json(value, 0);
                    (*promise)->set_value(json ? json : "undefined");
                    g_free(json);
                    g_object_unref(value);
                }
                delete promise;
            },
            keep);
    });
    return result.get();
}

// Tries `check` every tenth of a second, at most a minute.
bool until(const std::function<bool()>& check) {
    for (int i = 0; i < 600; ++i) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Where the canvas screen's drawing stands in the page, as {x, y, w, h},
// once the project named `name` is open; none after a minute.
std::optional<Json> drawing_box(const std::string& name) {
    std::string where;
    const bool ready = until([&] {
        where = page_eval(
            "const c = document.querySelector('canvas.canvas-drawing');"
            "if (!c || !c.getAttribute('aria-label').includes(name)) return null;"
            "const r = c.getBoundingClientRect();"
            "return r.width > 0 && r.height > 0 ? {x: r.x, y: r.y, w: r.width, h: r.height} : null;",
            {{"name", name}});
        return !where.empty() && where.front() == '{';
    });
    if (!ready) return std::nullopt;
    return parse(where);
}

// The drawing as the screen shows it, once a frame has drawn it: a PNG
// data address, empty when there is no drawing.
std::string screen_picture() {
    const std::string r = page_eval(
        "return await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() =>"
        " resolve(document.querySelector('canvas.canvas-drawing')?.toDataURL('image/png') ?? null))));");
    if (r.empty() || r.front() != '"') return {};
    return std::string(parse(r).as_string());
}

// How many pixels of the pictures `a` and `b` (data addresses) differ at
// all, and by more than one step in a channel: {changed, far}; the page's
// failure as {"failed"}.
Json compare(const std::string& a, const std::string& b) {
    const std::string r = page_eval(
        "const pixels = async (url) => { const i = new Image(); i.src = url; await i.decode();"
        " const c = new OffscreenCanvas(i.width, i.height); const g = c.getContext('2d'); g.drawImage(i, 0, "
        "0);"
        " return g.getImageData(0, 0, i.width, i.height).data; };"
        "const [p, q] = [await pixels(a), await pixels(b)];"
        "if (p.length !== q.length) return {changed: p.length, far: p.length};"
        "let changed = 0, far = 0;"
        "for (let i = 0; i < p.length; i += 4) {"
        "  let d = 0; for (let k = 0; k < 4; k++) d = Math.max(d, Math.abs(p[i + k] - q[i + k]));"
        "  if (d > 0) changed++; if (d > 1) far++; }"
        "return {changed, far};",
        {{"a", a}, {"b", b}});
    if (r.empty() || r.front() != '{') return JsonObject{{"failed", r}};
    return parse(r);
}

// A member of compare()'s answer; -1 when it failed.
double count(const Json& compared, const char* name) {
    const auto* n = compared.as_object().if_contains(name);
    return n ? n->to_number<double>() : -1;
}

// Run in every frame of every page at its start, after the window's bridge:
// the page's uncaught errors, unhandled rejections and console errors go to
// the bridge's page_error.
constexpr const char* ERROR_COLLECTOR = R"js((() => {
  const report = (what) => window.velmoraBridge.page_error(String(what) + " (" + location.href + ")");
  addEventListener("error", (e) => {
    if (e instanceof ErrorEvent) report("error: " + e.message + " at " + e.filename + ":" + e.lineno + " " + (e.error?.stack ?? ""));
  }, true);
  addEventListener("unhandledrejection", (e) => report("unhandled rejection: " + e.reason + " " + (e.reason?.stack ?? "")));
  const error = console.error.bind(console);
  console.error = (...args) => { report("console: " + args.map(String).join(" ")); error(...args); };
})();)js";

TEST(StudioCanvas, AStrokeIsSavedFromTheStudioWindowsEngine) {
    TempDir home;
    const int engine_port = app::test::free_port();
    StudioProcess engine(home, {.args = {"--host", "127.0.0.1", "--port", std::to_string(engine_port)},
                                .program = VELMORA_ENGINE_STANDIN});
    ASSERT_TRUE(engine.wait_listening(engine_port));
    const int port = app::test::free_port();
    StudioProcess server(home,
                         {.args = {"--server", "--host", "127.0.0.1", "--port", std::to_string(port)},
                          .env = {{"VELMORA_PORT", std::to_string(port)},
                                  {"VELMORA_COMFY_MANAGED", "0"},
                                  {"VELMORA_COMFY_URL", "http://127.0.0.1:" + std::to_string(engine_port)}}});
    ASSERT_TRUE(until([&] { return http(port, "GET", "/api/launcher/state").status == 200; }))
        << server.output();
    const Answer made = http(port, "POST", "/api/projects", R"({"name": "WebKit"})");
    ASSERT_EQ(made.status, 200) << made.body;
    const Json project = parse(made.body);
    const std::string pid(project.at("id").as_string()), doc(project.at("doc").as_string());
    const std::string token = velmora::testing::read_file(home.path() / "data" / ".studio_token");
    ASSERT_FALSE(token.empty());
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    // The display and GTK are the test program's own (webview_test.cpp).
    std::mutex lock;
    std::vector<std::string> errors;
    WindowOptions o;
    o.title = TITLE;
    o.url = base + "/studio-shell?t=" + token;
    o.position = std::pair{0, 0};
    o.width = 1280;
    o.height = 800;
    o.frameless = true;
    o.profile_dir = home.path() / "webview_studio";
    Window w(std::move(o), {{"page_error", [&](const Json& what) {
                                 std::lock_guard hold(lock);
                                 errors.push_back(dumps(what));
                                 return Json(true);
                             }}});
    // The tab shell has set the studio cookie once its page has loaded: the
    // project's canvas is opened in its place, with the error collector.
    std::atomic<int> loads{0};
    w.on_loaded([&] {
        if (loads++ != 0) return;
        WebKitWebView* view = the_view();
        WebKitUserScript* script =
            webkit_user_script_new(ERROR_COLLECTOR, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
        webkit_user_script_unref(script);
        webkit_web_view_load_uri(view, (base + "/?project=" + pid).c_str());
    });

    std::thread driver([&] {
        // However the check ends, the window closes and run() returns.
        struct Closing {
            std::function<void()> close;
            ~Closing() { close(); }
        } closing{w.closer()};
        const auto opened = drawing_box("WebKit");
        if (!opened) {
            ADD_FAILURE() << "no canvas screen";
            return;
        }
        const Json& box = *opened;
        const std::string blank = screen_picture();
        const auto frame = w.frame_rect().value();
        const auto at = [&](double fx, double fy) {
            const int x = frame.x + static_cast<int>(box.at("x").to_number<double>() +
                                                     box.at("w").to_number<double>() * fx);
            const int y = frame.y + static_cast<int>(box.at("y").to_number<double>() +
                                                     box.at("h").to_number<double>() * fy);
            return std::to_string(x) + " " + std::to_string(y);
        };
        // A mouse stroke made by the X server, as a person's hand makes one.
        std::string stroke = "xdotool mousemove --sync " + at(0.3, 0.3) + " mousedown 1";
        for (int i = 1; i <= 20; ++i)
            stroke += " sleep 0.02 mousemove " + at(0.3 + 0.02 * i, 0.3 + 0.015 * i);
        stroke += " sleep 0.05 mouseup 1";
        ASSERT_EQ(std::system(stroke.c_str()), 0);

        // The save road ran to its end: the page says it is saved and the
        // server's record holds the stroke's tiles.
        Json record;
        const bool stored = until([&] {
            const Answer a = http(port, "GET", "/api/shared/doc/" + doc);
            if (a.status != 200) return false;
            record = parse(a.body);
            for (const auto& layer : record.at("meta").at("layers").as_array())
                if (!layer.at("tiles").as_array().empty()) return true;
            return false;
        });
        ASSERT_TRUE(stored) << dumps(record);
        EXPECT_TRUE(until([] {
            return page_eval(
                       "return [...document.querySelectorAll('[role=status]')]"
                       ".some((e) => e.textContent.includes('Сохранено'));") == "true";
        }));
        // The unsaved steps were kept in this profile's IndexedDB (the page
        // keeps them in memory, and loses them with the tab, where it cannot
        // open its database), beside the store of records it could not read.
        EXPECT_EQ(page_eval("const r = indexedDB.open('velmora-canvas');"
                            "const db = await new Promise((ok, no) => { r.onsuccess = () => ok(r.result);"
                            " r.onerror = () => no(r.error); });"
                            "const names = [...db.objectStoreNames].sort(); db.close(); return names;"),
                  R"(["actions","aside","tiles"])");
        int tiles = 0;
        for (const auto& layer : record.at("meta").at("layers").as_array()) {
            for (const auto& pair : layer.at("tiles").as_array()) {
                const std::string key(pair.as_array().at(1).as_string());
                const Answer tile = http(port, "GET", "/api/shared/tile/" + key);
                ASSERT_EQ(tile.status, 200) << key;
                const auto rgba = gunzip(tile.body);
                ASSERT_TRUE(rgba) << key << " is no gzip";
                EXPECT_EQ(rgba->size(), 256u * 256u * 4u) << key;
                ++tiles;
            }
        }
        EXPECT_GT(tiles, 0);

        // The stroke comes back after a reload: its tiles fetched and
        // unpacked by the worker. WebKit's canvas keeps its pixels
        // premultiplied, so a stroke's soft edge put back from the stored
        // (unpremultiplied) tiles may round one step off what the brush drew.
        const std::string painted = screen_picture();
        const Json stroke_seen = compare(painted, blank);
        EXPECT_GT(count(stroke_seen, "changed"), 100) << "no stroke on the screen: " << dumps(stroke_seen);
        on_gtk([] { webkit_web_view_reload(the_view()); });
        EXPECT_TRUE(drawing_box("WebKit"));
        Json apart;
        EXPECT_TRUE(until([&] {
            const std::string now = screen_picture();
            if (now.empty()) return false;
            apart = compare(now, painted);
            return count(apart, "far") == 0;
        })) << "the stroke after a reload: "
            << dumps(apart);
        EXPECT_EQ(page_eval("return document.querySelector('.fault')?.textContent ?? null;"), "null");
    });
    w.run();
    driver.join();
    std::lock_guard hold(lock);
    EXPECT_TRUE(errors.empty()) << [&] {
        std::string all;
        for (const auto& e : errors) all += e + "\n";
        return all;
    }();
}

}  // namespace
}  // namespace velmora::platform::webview
