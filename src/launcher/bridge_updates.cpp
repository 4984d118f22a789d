// The bridge's update operations: the server's update routes first; while
// the server does not answer, the launcher's own update manager.
#include "config/settings.hpp"
#include "core/log.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "launcher/bridge.hpp"
#include "net/http_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <exception>
#include <cstdio>
#include <filesystem>

namespace velmora::launcher {
namespace {

const Logger& log() {
    static const Logger logger = get_logger("velmora.launcher");
    return logger;
}

bool object_with_status(const std::optional<Json>& v) {
    return v && v->is_object() && v->as_object().contains("status");
}

bool is_object(const std::optional<Json>& v) {
    return v && v->is_object();
}

// The same file, however each path spells it; false when either is missing.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

Json LauncherBridge::get_updates(const Json&) {
    const auto answer = call("/api/launcher/updates", std::nullopt, 2.0);
    if (object_with_status(answer)) return *answer;
    return _rt.updater_status();
}

Json LauncherBridge::check_updates(const Json& body) {
    const JsonObject payload = body.is_object() ? body.as_object() : JsonObject();
    const auto answer = call("/api/launcher/updates/check", payload, 12.0);
    if (object_with_status(answer)) return *answer;
    updater::CheckOptions options;
    options.force = true;
    if (const Json* c = payload.if_contains("channel"); c && !c->is_null()) options.channel = py_str(*c);
    try {
        // A loop of this call's own, closed after the check.
        return _rt.with_updater([&](updater::UpdateManager& u) {
            boost::asio::io_context io;
            auto http = std::make_unique<net::HttpClient>(io.get_executor());
            auto done = boost::asio::co_spawn(io, u.check(*http, options), boost::asio::use_future);
            io.run();
            http.reset();
            return Json(done.get());
        });
    } catch (const std::exception&) {
        return _rt.updater_status();
    }
}

Json LauncherBridge::download_update(const Json&) {
    // The launcher never downloads by itself.
    const auto answer = call("/api/launcher/updates/download", JsonObject(), 5.0);
    if (is_object(answer)) return *answer;
    return _rt.updater_status();
}

Json LauncherBridge::cancel_update_download(const Json&) {
    const auto answer = call("/api/launcher/updates/cancel", JsonObject(), 3.0);
    if (is_object(answer)) return *answer;
    return _rt.updater_status();
}

Json LauncherBridge::set_update_channel(const Json& body) {
    Json raw = body;
    if (body.is_object()) {
        const Json* c = body.as_object().if_contains("channel");
        raw = c ? *c : Json(nullptr);
    }
    const std::string text = truthy(raw) ? (raw.is_string() ? std::string(raw.as_string()) : py_str(raw)) : "auto";
    const std::string channel = py_lower(py_strip(text));
    if (channel != "auto" && channel != "beta" && channel != "stable")
        return JsonObject{{"ok", false}, {"detail", "Invalid update channel"}};

    // Stored first, so the channel holds while the server is down; through
    // a freshly loaded record, so no other setting is rolled back.
    try {
        config::Settings fresh = config::load_settings();
        config::update_settings(fresh, JsonObject{{"update_channel", channel}});
        _rt.with_updater([&](updater::UpdateManager& u) {
            _rt.settings.update_channel = channel;
            u.on_channel_changed();
            return 0;
        });
    } catch (const std::exception& e) {
        log().warning(std::string("update channel not stored: ") + e.what());
    }
    const auto answer = call("/api/launcher/updates/channel", JsonObject{{"channel", channel}}, 12.0);
    if (is_object(answer)) return *answer;
    return get_state();
}

Json LauncherBridge::apply_update(const Json& body) {
    JsonObject payload;
    if (body.is_object()) payload = body.as_object();
    // The launcher starts the installer itself, after stopping the others:
    // a body's own "spawn" never overrides this.
    payload["spawn"] = false;
    // A failed request counts as no answer.
    const auto reply = call("/api/launcher/updates/apply", payload, 15.0);
    if (!is_object(reply)) return JsonObject{{"ok", false}, {"error", "apply_failed"}};
    const Json& answer = *reply;
    const JsonObject& obj = answer.as_object();
    const Json* ok = obj.if_contains("ok");
    const Json* path = obj.if_contains("installer_path");
    if (!ok || !truthy(*ok) || !path || !truthy(*path)) return answer;
    if (const Json* spawned = obj.if_contains("spawned"); spawned && truthy(*spawned)) return answer;

    // The port's answer is only a hint: any local process may hold it. The
    // installer is the one a fresh manager verifies (signature and SHA-256),
    // started with the launcher's own silent switches.
    const std::string named = path->is_string() ? std::string(path->as_string()) : py_str(*path);
    std::filesystem::path verified;
    try {
        verified = updater::UpdateManager(_rt.settings.data_dir()).verify_ready_installer();
    } catch (const std::exception& e) {
        log().warning(std::string("update not applied, installer not verified: ") + e.what());
        return JsonObject{{"ok", false}, {"error", "installer_unverified"}};
    }
    if (!same_file(verified, named)) {
        log().warning("update not applied: the server named " + named + ", the verified installer is " +
                      verified.string());
        return JsonObject{{"ok", false}, {"error", "installer_unverified"}};
    }
    LauncherRuntime& rt = _rt;
    system_.start_detached([&rt, verified] {
        try {
            rt.finish_update_and_exit(verified.string());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[launcher] update exit failed: %s\n", e.what());
        }
    });
    return JsonObject{{"ok", true}, {"applying", true}};
}

}  // namespace velmora::launcher
