// The studio window against a loopback server that answers /studio-shell
// with the shell page and every other address with a page holding 100 MB.
// The first tab opens the next until there are 4; the three left behind
// freeze. Reports the web process's resident memory with all 4 loaded, when
// the third freeze is seen, and how soon it has dropped by 200 MB (goal:
// within 10 s).
#include "launcher/scripted_server.hpp"
#include "platform/process_spawn.hpp"
#include "studio_browser/shell_page.hpp"
#include "support/test_env.hpp"
#include "support/xvfb.hpp"
#include "web_process_memory.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

using namespace velmora;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int TABS = 4;
constexpr std::uint64_t MB = 1024 * 1024;
constexpr std::uint64_t GOAL_DROP = 200 * MB;
constexpr auto GOAL_TIME = 10s;

// Holds 100 MB with every page touched, says when it has, and opens the
// next tab. Its pagehide is the frame leaving for about:blank.
constexpr const char* HOLDING_PAGE = R"js(<!doctype html><title>hold</title><script>
const held = new Uint8Array(100 * 1024 * 1024);
for (let i = 0; i < held.length; i += 4096) held[i] = 1;
addEventListener("pagehide", () => navigator.sendBeacon("/frozen"));
fetch("/loaded?frozen=" + parent.eval("tabs.filter((t) => t.frozen).length")).then(() => {
  if (parent.eval("tabs.length") < 4) parent.newTab();
});
</script>)js";

double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / static_cast<double>(MB); }
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Waits (at most `limit`) until `n` requests have a target starting with `prefix`.
bool wait_requests(const launcher::testing::ScriptedServer& server, std::string_view prefix, std::size_t n,
                   Clock::duration limit) {
    for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
        std::size_t seen = 0;
        for (const auto& r : server.requests()) seen += r.target.rfind(prefix, 0) == 0;
        if (seen >= n) return true;
    }
    return false;
}

}  // namespace

int main() {
    velmora::testing::Xvfb display;
    velmora::testing::TempDir home;
    launcher::testing::ScriptedServer server([](const velmora::test::ReceivedRequest& req) {
        if (req.target.rfind("/studio-shell", 0) == 0) {
            const std::string base = "http://" + req.header("Host").value_or("");
            return launcher::testing::Scripted{200, studio_browser::render_studio_browser_html(base), "text/html"};
        }
        if (req.target.rfind("/loaded", 0) == 0 || req.target == "/frozen")
            return launcher::testing::Scripted{200, "{}"};
        return launcher::testing::Scripted{200, HOLDING_PAGE, "text/html"};
    });
    const std::string base = server.url("");

    platform::SpawnOptions o;
    o.program = VELMORA_STUDIO_EXE;
    o.args = {"--studio-browser", "--url", base + "/"};
    o.env = {{"VELMORA_DATA_DIR", (home.path() / "data").string()}};
    o.output = platform::OutputMode::null_device;
    o.new_session = true;
    platform::ChildProcess studio = platform::spawn_process(o);

    int status = 1;
    if (!wait_requests(server, "/loaded", TABS, 120s)) {
        std::fprintf(stderr, "the %d tabs did not load\n", TABS);
    } else {
        const std::uint64_t loaded = bench::web_process_rss(studio.pid());
        std::size_t frozen_at_load = 0;
        for (const auto& r : server.requests())
            if (r.target.rfind("/loaded?frozen=", 0) == 0) frozen_at_load = std::stoul(r.target.substr(15));
        std::printf("web process with %d tabs of 100 MB loaded: %.0f MB (%zu tab(s) already frozen)\n", TABS, mb(loaded),
                    frozen_at_load);
        if (!wait_requests(server, "/frozen", TABS - 1, 60s)) {
            std::fprintf(stderr, "the background tabs did not freeze\n");
        } else {
            const auto frozen = Clock::now();
            const std::uint64_t at_freeze = bench::web_process_rss(studio.pid());
            std::optional<Clock::duration> reached;
            std::uint64_t now = at_freeze;
            for (int sample = 1; Clock::now() - frozen < GOAL_TIME; ++sample, std::this_thread::sleep_for(100ms)) {
                now = bench::web_process_rss(studio.pid());
                if (!reached && now + GOAL_DROP <= loaded) reached = Clock::now() - frozen;
                if (sample % 10 == 0) std::printf("  %4.1f s: %.0f MB\n", seconds(Clock::now() - frozen), mb(now));
            }
            std::printf("when the third tab froze: %.0f MB; %.0f s later: %.0f MB (drop %.0f MB)\n", mb(at_freeze),
                        seconds(GOAL_TIME), mb(now), mb(loaded) - mb(now));
            if (reached)
                std::printf("dropped by 200 MB %.1f s after the third freeze (goal: within 10 s)\n", seconds(*reached));
            else
                std::printf("did not drop by 200 MB within 10 s (goal)\n");
            status = reached ? 0 : 1;
        }
    }
    platform::kill_process_tree(studio);
    studio.wait();
    return status;
}
