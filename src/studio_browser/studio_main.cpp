/*
 * Runs the studio window as a mode with its own command line. main loads the settings, parses
 * --url, waits for the token file, builds the shell page's address and hands it to run_window,
 * which returns when the window's loop ends. A window failure goes to launcher.log and the exit
 * code is still 0. The bridge reaches the window through _active_win and _win_is_max, set before
 * the loop starts.
 */
#include "studio_browser/studio_main.hpp"

#include "config/settings.hpp"
#include "core/text.hpp"
#include "launcher/process_helpers.hpp"
#include "studio_browser/bridge.hpp"
#include "studio_browser/window_state.hpp"

#include <CLI/CLI.hpp>

#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <thread>

namespace velmora::studio_browser {
namespace fs = std::filesystem;
namespace {

// The same lower bounds that _restore_rect clamps the standard size to.
constexpr int MIN_WIDTH = 960, MIN_HEIGHT = 620;
const platform::webview::Rect FALLBACK_WORK_AREA{0, 0, 1440, 860};

void log_failure(const fs::path& data_dir, const std::string& message) {
    try {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::ofstream log(data_dir / "launcher.log", std::ios::app | std::ios::binary);
        log << "\n[" << stamp << "] studio_browser failed: " << message << "\n";
    } catch (const std::exception&) {
        // Nowhere else to say it.
    }
}

// The mode's parser, writing the --url it reads into `url`.
std::unique_ptr<CLI::App> studio_parser(std::string& url) {
    // CLI11 keeps a reference to url and fills it while parsing, so the string has to outlive the
    // parser.
    auto cli =
        std::make_unique<CLI::App>("Velmora Studio Multi-Tab Desktop Browser", "velmora.studio_browser");
    cli->add_option("--url", url,
                    "Velmora Studio URL (defaults to http://127.0.0.1:<port>, the server's port: 7777 unless "
                    "settings.json or VELMORA_PORT say otherwise)");
    cli->footer("The settings come from settings.json in the data folder (VELMORA_DATA_DIR).");
    return cli;
}

void run_window(const fs::path& data_dir, const std::string& url) {
    platform::webview::init("Velmora.Studio");
    const auto work = platform::webview::primary_work_area().value_or(FALLBACK_WORK_AREA);
    // Declared before the window and so destroyed after it, because the window's callbacks point
    // into the bridge.
    _BrowserBridge bridge;
    platform::webview::WindowOptions options;
    options.title = _WIN_TITLE;
    options.url = url;
    options.position = std::pair{work.x, work.y};
    options.width = work.width;
    options.height = work.height;
    options.min_width = MIN_WIDTH;
    options.min_height = MIN_HEIGHT;
    options.frameless = true;
    options.background = "#121214";
    options.profile_dir = data_dir / "webview_studio";
    options.icon = launcher::_find_icon_path();
    platform::webview::Window window(std::move(options), bridge.methods());
    // Set before run(), so bridge calls made from the page find the window.
    _active_win = &window;
    // The window opens over the whole work area, so it counts as maximised and the first
    // toggle_maximize restores it.
    _win_is_max = true;
    window.on_shown(_apply_native_window_chrome);
    window.on_loaded(_apply_native_window_chrome);
    window.run();
    _active_win = nullptr;
}

}  // namespace

std::string _base_url(const std::string& url, int port) {
    std::string base = url.empty() ? "http://127.0.0.1:" + std::to_string(port) : url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string _shell_url(const std::string& base, const std::string& token) {
    return token.empty() ? base + "/studio-shell" : base + "/studio-shell?t=" + token;
}

// Looks for the token up to rounds times, pausing after each miss. When none turns up the result
// is empty, and _shell_url then leaves out the "?t=" part.
std::string _wait_for_token(const fs::path& data_dir, int rounds, double pause_s) {
    const fs::path path = data_dir / ".studio_token";
    for (int i = 0; i < rounds; ++i) {
        std::error_code ec;
        if (fs::is_regular_file(path, ec)) {
            std::ifstream in(path, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A file that is there but blank counts as a miss, so a token written a little later
            // is found in a following round.
            if (std::string token = py_strip(text); !in.bad() && !token.empty()) return token;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(pause_s));
    }
    return {};
}

std::string help() {
    std::string unused;
    return studio_parser(unused)->help();
}

int main(const std::vector<std::string>& argv) {
    const config::Settings settings = config::load_settings();
    const fs::path data_dir = settings.data_dir();
    launcher::_setup_launcher_stdio(data_dir);

    std::string url;
    const auto cli = studio_parser(url);
    try {
        // CLI11's vector overload expects the arguments in reverse order, last one first.
        std::vector<std::string> reversed(argv.rbegin(), argv.rend());
        cli->parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        // For a help request exit() prints the text and returns 0, while a bad argument ends with
        // 2 below.
        return cli->exit(e);
    } catch (const CLI::ParseError& e) {
        cli->exit(e);
        return 2;
    }

    const std::string shell = _shell_url(_base_url(url, settings.port), _wait_for_token(data_dir));
    // Made before run_window, which names this folder as the web view's profile directory.
    fs::create_directories(data_dir / "webview_studio");
    try {
        run_window(data_dir, shell);
    } catch (const std::exception& e) {
        log_failure(data_dir, e.what());
    }
    return 0;
}

}  // namespace velmora::studio_browser
