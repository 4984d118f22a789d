// Shows the launcher window (its options, page and script bridge) on
// $DISPLAY and reads back from the screen how the page's two selects, the
// GPU profile and the update channel, look in each language. A script added
// to the page hands over each select's box once it has painted.
//
//   launcher_window_probe PORT REPORT
//
// PORT is the launcher server's (a scripted one), the data folder comes
// from VELMORA_DATA_DIR. REPORT receives one JSON object: for each of
// "ru/gpuProfile", "ru/channel", "en/gpuProfile", "en/channel" the select's
// "width" and, inside its box less the border and the arrow, the most
// common colour ("background") and the text's colour ("text"): the colour
// furthest in contrast from the background that a dozen pixels reach
// (anti-aliased edges lie in between). Exit code 0 once all four are read.
#include "config/settings.hpp"
#include "core/json.hpp"
#include "launcher/bridge.hpp"
#include "launcher/launcher_window.hpp"
#include "launcher/runtime.hpp"
#include "platform/webview/webview.hpp"
#include "screen_capture.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace velmora::launcher::testing {
namespace {

// In each language: the window without a dialog (the GPU profile), then
// with the settings dialog open (the update channel).
const std::string PROBE = R"(<script>
window.addEventListener("velmora-bridge-ready", async () => {
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const box = (id) => { const r = byId(id).getBoundingClientRect(); return { x: r.left, y: r.top, width: r.width, height: r.height }; };
  await poll();
  for (const lang of ["ru", "en"]) {
    setLauncherLang(lang);
    await painted();
    await bridge().snap({ name: lang + "/gpuProfile", box: box("gpuProfile") });
    byId("settingsBtn").click();
    await painted();
    await bridge().snap({ name: lang + "/channel", box: box("channel") });
    closeDialog("dlgSettings");
  }
  await bridge().done();
});
</script>
)";

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

Box box_of(const Json& box) {
    const auto px = [&](const char* key) { return int(std::lround(box.at(key).to_number<double>())); };
    return {px("x"), px("y"), px("width"), px("height")};
}

JsonObject read_select(const Capture& shot, const Box& box) {
    constexpr int INSET = 3, ARROW = 24, TEXT_PIXELS = 12;
    std::map<std::uint32_t, int> counts;
    std::vector<Rgb> area;
    for (int y = std::max(box.y + INSET, 0); y < std::min(box.y + box.height - INSET, shot.height); ++y)
        for (int x = std::max(box.x + INSET, 0); x < std::min(box.x + box.width - ARROW, shot.width); ++x) {
            const Rgb c = shot.at(x, y);
            area.push_back(c);
            ++counts[std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b];
        }
    JsonObject out{{"width", box.width}};
    if (area.size() < TEXT_PIXELS) return out;
    const auto top = std::max_element(counts.begin(), counts.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
    const Rgb background{std::uint8_t(top->first >> 16), std::uint8_t(top->first >> 8),
                         std::uint8_t(top->first)};
    std::partial_sort(area.begin(), area.begin() + TEXT_PIXELS, area.end(),
                      [&](Rgb a, Rgb b) { return contrast(a, background) > contrast(b, background); });
    out["background"] = hex(background);
    out["text"] = hex(area[TEXT_PIXELS - 1]);
    return out;
}

// The screen under the window, once it has stopped changing: the page has
// painted, and the screen follows within a few frames.
Capture settled(const platform::webview::Rect& frame) {
    Capture shot = capture_screen(frame.x, frame.y, frame.width, frame.height);
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Capture next = capture_screen(frame.x, frame.y, frame.width, frame.height);
        if (next == shot) break;
        shot = std::move(next);
    }
    return shot;
}

int run(int port, const std::string& report) {
    config::Settings settings = config::load_settings();
    settings.port = port;
    LauncherRuntime rt(settings);
    LauncherBridge bridge(rt);
    platform::webview::init("Velmora.Studio");
    platform::webview::WindowOptions options = launcher_window_options(settings.data_dir());
    options.html->insert(options.html->rfind("</body>"), PROBE);

    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    JsonObject readings;
    platform::webview::Window* window = nullptr;
    auto methods = bridge.methods();
    methods.emplace_back("snap", [&](const Json& arg) -> Json {
        const auto frame = window->frame_rect();
        if (!frame) return false;
        JsonObject reading = read_select(settled(*frame), box_of(arg.at("box")));
        std::lock_guard hold(lock);
        readings[arg.at("name").as_string()] = std::move(reading);
        return true;
    });
    methods.emplace_back("done", [&](const Json&) -> Json {
        {
            std::lock_guard hold(lock);
            done = true;
        }
        finished.notify_all();
        window->destroy();
        return true;
    });

    platform::webview::Window shown(std::move(options), methods);
    window = &shown;
    // A page that never finishes closes the window all the same.
    std::thread guard([&, close = shown.closer()] {
        std::unique_lock hold(lock);
        if (!finished.wait_for(hold, std::chrono::seconds(90), [&] { return done; })) close();
    });
    shown.run();
    {
        std::lock_guard hold(lock);
        done = true;
    }
    finished.notify_all();
    guard.join();

    std::ofstream(report) << dumps(readings);
    return readings.size() == 4 ? 0 : 1;
}

}  // namespace
}  // namespace velmora::launcher::testing

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: launcher_window_probe PORT REPORT\n");
        return 2;
    }
    try {
        return velmora::launcher::testing::run(std::stoi(argv[1]), argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "launcher_window_probe: %s\n", e.what());
        return 1;
    }
}
