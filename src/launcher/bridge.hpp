// The launcher window's script bridge: how the launcher page talks to its
// own server. Each method fronts one server route and answers in that
// route's shape; when the server does not answer, it falls back to what the
// launcher can do by itself. Methods block their caller (the window layer
// runs each call on a worker thread) and never throw.
#pragma once

#include "core/json.hpp"
#include "launcher/runtime.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmora::launcher {

// The desktop services the bridge uses; tests replace them.
struct BridgeSystem {
    // Puts the text on the clipboard; true on success.
    std::function<bool(const std::string&)> copy_to_clipboard;
    // Opens the address in the default browser; true when that started.
    std::function<bool(const std::string&)> open_url;
    // Starts the update exit on a thread that nobody waits for.
    std::function<void(std::function<void()>)> start_detached;
};

// The clipboard through xclip, the browser through xdg-open, detached threads.
BridgeSystem default_bridge_system();

class LauncherBridge {
public:
    using Method = std::function<Json(const Json&)>;

    explicit LauncherBridge(LauncherRuntime& rt, BridgeSystem system = default_bridge_system());

    Json get_state(const Json& arg = nullptr);
    Json open_studio(const Json& arg = nullptr);
    Json open_browser(const Json& arg = nullptr);
    Json set_gpu_profile(const Json& body = nullptr);
    Json set_server_mode(const Json& body = nullptr);
    Json reset_pair(const Json& arg = nullptr);
    Json copy_text(const Json& text = "");
    Json restart_engine(const Json& arg = nullptr);
    Json clear_errors(const Json& arg = nullptr);
    Json get_lang(const Json& arg = nullptr);
    Json set_lang(const Json& body = nullptr);

    Json get_updates(const Json& arg = nullptr);
    Json check_updates(const Json& body = nullptr);
    Json download_update(const Json& arg = nullptr);
    Json cancel_update_download(const Json& arg = nullptr);
    Json set_update_channel(const Json& body = nullptr);
    Json set_channel(const Json& body = nullptr) { return set_update_channel(body); }
    Json apply_update(const Json& body = nullptr);

    // Every public method by the name the page calls it.
    std::vector<std::pair<std::string, Method>> methods();

private:
    // A request to base_url + path; none for any failure.
    std::optional<Json> call(const std::string& path, std::optional<Json> body, double timeout,
                             const std::string& method = "") const;
    Json post_or_state(const std::string& path, const Json& body);
    Json post_or_not_ok(const std::string& path);

    LauncherRuntime& _rt;
    BridgeSystem system_;
    mutable std::mutex last_lock_;
    std::optional<JsonObject> _last_state;
};

}  // namespace velmora::launcher
