/*
 * Relays the launcher page's requests to the launcher's server and supplies a fallback when no
 * usable answer comes back. The methods here send through call(), which turns an exception into
 * none, and then choose between the server's answer, the last good state and what the runtime can
 * do alone. get_state fills that remembered state under last_lock_, and the profile, mode and
 * pairing methods end in it. The language also lives in the runtime and the saved settings, so it
 * can change while the server is down.
 */
#include "launcher/bridge.hpp"

#include "config/settings.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "launcher/http_json.hpp"

#include <exception>

namespace velmora::launcher {
namespace {

bool non_empty_object(const std::optional<Json>& v) {
    return v && v->is_object() && !v->as_object().empty();
}

bool non_empty(const std::optional<Json>& v) {
    return v && truthy(*v);
}

// A body the page sent: an object, or {} for anything empty or absent.
Json body_or_empty(const Json& body) {
    return body.is_object() && !body.as_object().empty() ? body : Json(JsonObject());
}

// "en" when the value, as stripped lower-case text, is "en"; else "ru".
std::string en_or_ru(const Json& v) {
    // " EN " gives "en"; null, "de" or a number gives "ru".
    const std::string text = v.is_null() ? "" : py_lower(py_strip(v.is_string() ? std::string(v.as_string()) : py_str(v)));
    return text == "en" ? "en" : "ru";
}

}  // namespace

LauncherBridge::LauncherBridge(LauncherRuntime& rt, BridgeSystem system) : _rt(rt), system_(std::move(system)) {}

std::optional<Json> LauncherBridge::call(const std::string& path, std::optional<Json> body, double timeout,
                                         const std::string& method) const {
    try {
        return _http_json(_rt.base_url + path, HttpJsonOptions{std::move(body), timeout, method});
    } catch (const std::exception&) {
        return std::nullopt;  // no answer: each method has its fallback
    }
}

Json LauncherBridge::get_state(const Json&) {
    const auto answer = call("/api/launcher/state", std::nullopt, 3.0);
    // studio_url marks a real state record, so an error object is neither returned nor remembered.
    if (non_empty_object(answer) && answer->as_object().contains("studio_url")) {
        // Locked only after the request has returned, so a slow server does not make other calls
        // wait for the remembered state.
        std::lock_guard hold(last_lock_);
        _last_state = answer->as_object();
        return *answer;
    }
    const auto proc = _rt.proc();
    // The remembered state counts only while the server process has not exited, for instance when
    // it is too busy to answer in time. After an exit it would be stale, and the pre-boot state is
    // given instead.
    if (proc && !proc->poll()) {
        std::lock_guard hold(last_lock_);
        if (_last_state) return *_last_state;
    }
    return _rt.preboot_state();
}

Json LauncherBridge::open_studio(const Json&) {
    const auto answer = call("/api/launcher/open-studio", JsonObject(), 4.0);
    if (answer && answer->is_object()) {
        const JsonObject& obj = answer->as_object();
        if (const Json* ok = obj.if_contains("ok"); ok && truthy(*ok)) return JsonObject{{"ok", true}};
        // The server's detail text serves as both reason and message, so the page can show it as
        // it is.
        if (const Json* d = obj.if_contains("detail"); d && d->is_string())
            return JsonObject{{"ok", false}, {"reason", *d}, {"message", *d}};
        return JsonObject{{"ok", false}, {"reason", "open_failed"}, {"message", "Не удалось открыть студию"}};
    }
    // Reached only without an object answer. A refusal from the server has returned above, so the
    // runtime does not open a window against it.
    return JsonObject{{"ok", _rt.launch_studio_window()}};
}

Json LauncherBridge::open_browser(const Json&) {
    try {
        return system_.open_url(_rt.base_url);
    } catch (const std::exception&) {
        return false;
    }
}

Json LauncherBridge::post_or_state(const std::string& path, const Json& body) {
    const auto answer = call(path, body_or_empty(body), 4.0);
    // An empty answer counts as none. The fallback sends a second request, so a silent server can
    // cost both timeouts, 4.0 and then 3.0 seconds.
    if (non_empty(answer)) return *answer;
    return get_state();
}

Json LauncherBridge::set_gpu_profile(const Json& body) {
    return post_or_state("/api/launcher/gpu-profile", body);
}

Json LauncherBridge::set_server_mode(const Json& body) {
    return post_or_state("/api/launcher/server-mode", body);
}

Json LauncherBridge::reset_pair(const Json&) {
    // The answer is dropped: the page learns the outcome from the state read next.
    call("/api/pair/reset", JsonObject(), 4.0);
    return get_state();
}

Json LauncherBridge::copy_text(const Json& text) {
    // Empty text stops here, so it does not replace what the clipboard holds.
    if (!truthy(text)) return false;
    try {
        return system_.copy_to_clipboard(text.is_string() ? std::string(text.as_string()) : py_str(text));
    } catch (const std::exception&) {
        return false;
    }
}

Json LauncherBridge::post_or_not_ok(const std::string& path) {
    const auto answer = call(path, JsonObject(), 3.0);
    if (non_empty(answer)) return *answer;
    return JsonObject{{"ok", false}};
}

Json LauncherBridge::restart_engine(const Json&) {
    return post_or_not_ok("/api/launcher/engine-restart");
}

Json LauncherBridge::clear_errors(const Json&) {
    return post_or_not_ok("/api/launcher/errors/clear");
}

Json LauncherBridge::get_lang(const Json&) {
    try {
        // Read from the saved settings each time, so a language saved elsewhere is picked up and
        // passed on to the runtime. Any value other than "en" or "ru" leaves the runtime as it is,
        // and its language is answered.
        const config::Settings fresh = config::load_settings();
        const std::string lang = py_lower(py_strip(fresh.lang));
        if (lang == "en" || lang == "ru") {
            _rt.set_lang(lang);
            return Json(lang);
        }
    } catch (const std::exception&) {
        // The runtime's own language decides.
    }
    return Json(en_or_ru(Json(_rt.lang())));
}

Json LauncherBridge::set_lang(const Json& body) {
    // Takes either a bare value or an object with "lang". An object without that key is read as
    // null and so selects "ru".
    const Json* requested = &body;
    if (body.is_object()) {
        // Static because requested still points at it after this block ends.
        static const Json none = nullptr;
        const Json* lang = body.as_object().if_contains("lang");
        requested = lang ? lang : &none;
    }
    const std::string value = en_or_ru(*requested);
    // Set first, so the launcher's own language changes even if both saving and the server request
    // fail.
    _rt.set_lang(value);
    // Through a freshly loaded record: the start-time one would write back
    // every other setting as it stood when the launcher started.
    try {
        config::Settings fresh = config::load_settings();
        config::update_settings(fresh, JsonObject{{"lang", value}});
    } catch (const std::exception&) {
        // The server is told below all the same.
    }
    // The result is ignored; the page gets the normalised value whether or not the server heard of
    // it.
    call("/api/settings", JsonObject{{"lang", value}}, 2.0, "PUT");
    return Json(value);
}

std::vector<std::pair<std::string, LauncherBridge::Method>> LauncherBridge::methods() {
    // The returned functions hold this bridge by pointer, so it must outlive them and stay at its
    // address.
    const auto bind = [this](Json (LauncherBridge::*m)(const Json&)) {
        return Method([this, m](const Json& arg) { return (this->*m)(arg); });
    };
    return {
        {"get_state", bind(&LauncherBridge::get_state)},
        {"open_studio", bind(&LauncherBridge::open_studio)},
        {"open_browser", bind(&LauncherBridge::open_browser)},
        {"set_gpu_profile", bind(&LauncherBridge::set_gpu_profile)},
        {"set_server_mode", bind(&LauncherBridge::set_server_mode)},
        {"reset_pair", bind(&LauncherBridge::reset_pair)},
        {"copy_text", bind(&LauncherBridge::copy_text)},
        {"restart_engine", bind(&LauncherBridge::restart_engine)},
        {"clear_errors", bind(&LauncherBridge::clear_errors)},
        {"get_lang", bind(&LauncherBridge::get_lang)},
        {"set_lang", bind(&LauncherBridge::set_lang)},
        {"get_updates", bind(&LauncherBridge::get_updates)},
        {"check_updates", bind(&LauncherBridge::check_updates)},
        {"download_update", bind(&LauncherBridge::download_update)},
        {"cancel_update_download", bind(&LauncherBridge::cancel_update_download)},
        {"set_update_channel", bind(&LauncherBridge::set_update_channel)},
        {"set_channel", bind(&LauncherBridge::set_channel)},
        {"apply_update", bind(&LauncherBridge::apply_update)},
    };
}

}  // namespace velmora::launcher
