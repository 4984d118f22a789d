#include "config/settings.hpp"

#include "core/atomic_write.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/secret_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <variant>

namespace velmora::config {

namespace fs = std::filesystem;

namespace {

using Member = std::variant<std::string Settings::*, int Settings::*, bool Settings::*,
                            std::vector<std::string> Settings::*>;
using Value = std::variant<std::string, int, bool, std::vector<std::string>>;

struct Field {
    std::string_view name;
    Member member;
    bool editable;  // a patch may change it
    bool token;     // stored protected in settings.json
};

// The record's fields in their order; the editable ones are written back.
const std::array<Field, 17> FIELDS = {{
    {"host", &Settings::host, false, false},
    {"port", &Settings::port, false, false},
    {"comfy_url", &Settings::comfy_url, true, false},
    {"workflow_dirs", &Settings::workflow_dirs, true, false},
    {"use_comfy_workflows", &Settings::use_comfy_workflows, true, false},
    {"comfy_managed", &Settings::comfy_managed, true, false},
    {"comfy_install_dir", &Settings::comfy_install_dir, true, false},
    {"comfy_extra_args", &Settings::comfy_extra_args, true, false},
    {"gpu_profile", &Settings::gpu_profile, true, false},
    {"server_mode", &Settings::server_mode, true, false},
    {"lang", &Settings::lang, true, false},
    {"update_channel", &Settings::update_channel, true, false},
    {"sd15_negative_embeddings", &Settings::sd15_negative_embeddings, true, false},
    {"sd15_positive_embeddings", &Settings::sd15_positive_embeddings, true, false},
    {"hf_token", &Settings::hf_token, true, true},
    {"civitai_token", &Settings::civitai_token, true, true},
    {"openrouter_token", &Settings::openrouter_token, true, true},
}};

const Logger& log() {
    static const Logger logger = get_logger("velmora.config");
    return logger;
}

const Field* find_field(std::string_view name) {
    for (const Field& f : FIELDS) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

template <class Fn>
decltype(auto) visit_member(const Field& f, Fn&& fn) {
    return std::visit(
        [&](auto member) -> decltype(auto) {
            using T = std::remove_cvref_t<decltype(std::declval<Settings&>().*member)>;
            return fn(member, static_cast<T*>(nullptr));
        },
        f.member);
}

// How a field's JSON type is named in messages.
std::string_view type_name(const Field& f) {
    return visit_member(f, []<class T>(auto, T*) -> std::string_view {
        if constexpr (std::is_same_v<T, std::string>) return "text";
        if constexpr (std::is_same_v<T, int>) return "a whole number";
        if constexpr (std::is_same_v<T, bool>) return "true or false";
        if constexpr (std::is_same_v<T, std::vector<std::string>>) return "a list of texts";
    });
}

// The field's value from JSON of the field's own type; nullopt for any other
// type. A JSON float is not a whole number, even 8080.0. A null engine folder
// means the default folder, as the empty text does.
std::optional<Value> from_json(const Field& f, const Json& v) {
    return visit_member(f, [&]<class T>(auto, T*) -> std::optional<Value> {
        if constexpr (std::is_same_v<T, std::string>) {
            if (v.is_string()) return std::string(v.get_string());
            if (v.is_null() && f.name == "comfy_install_dir") return std::string();
        } else if constexpr (std::is_same_v<T, int>) {
            if (v.is_int64() && v.get_int64() >= INT_MIN && v.get_int64() <= INT_MAX) {
                return static_cast<int>(v.get_int64());
            }
            if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT_MAX)) {
                return static_cast<int>(v.get_uint64());
            }
        } else if constexpr (std::is_same_v<T, bool>) {
            if (v.is_bool()) return v.get_bool();
        } else {
            if (!v.is_array()) return std::nullopt;
            std::vector<std::string> items;
            for (const Json& item : v.get_array()) {
                if (!item.is_string()) return std::nullopt;
                items.emplace_back(item.get_string());
            }
            return items;
        }
        return std::nullopt;
    });
}

void assign(Settings& s, const Field& f, Value value) {
    visit_member(f, [&]<class T>(auto member, T*) { s.*member = std::move(std::get<T>(value)); });
}

Json to_json(const Settings& s, const Field& f) {
    return visit_member(f, [&]<class T>(auto member, T*) { return boost::json::value_from(s.*member); });
}

void strip_trailing_slashes(std::string& url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
}

// The file's JSON object, or why it has none. The reason never quotes the
// file's text, which may hold tokens.
std::variant<JsonObject, std::string> read_object(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return std::string(std::strerror(err));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    Json value;
    try {
        value = parse(text);
    } catch (const JsonError& e) {
        return "not valid JSON (error at byte " + std::to_string(e.position) + ")";
    }
    if (!value.is_object()) return std::string("not a JSON object");
    return std::move(value.get_object());
}

void apply_file(Settings& s, const fs::path& file, const platform::SecretStore& store) {
    auto read = read_object(file);
    if (const auto* reason = std::get_if<std::string>(&read)) {
        log().warning("Ignoring unreadable " + file.string() + ": " + *reason);
        return;
    }
    for (const auto& member : std::get<JsonObject>(read)) {
        const Field* f = find_field(member.key());
        if (f == nullptr) continue;
        if (f->name == "update_channel") {
            s.update_channel = normalize_update_channel(member.value());
            continue;
        }
        auto value = from_json(*f, member.value());
        if (!value) {
            log().warning("Ignoring " + std::string(f->name) + " in " + file.string() + ": expected " +
                          std::string(type_name(*f)));
            continue;
        }
        if (f->token) {
            auto plain = store.unprotect(std::get<std::string>(*value));
            if (!plain) {
                log().warning("Cannot unprotect " + std::string(f->name) + " in " + file.string() +
                              "; it reads as empty");
            }
            value = plain.value_or("");
        }
        assign(s, *f, std::move(*value));
    }
}

int port_from_env(const std::string& text) {
    const std::int64_t port = py_int(Json(text));
    if (port < INT_MIN || port > INT_MAX) throw ValueError("VELMORA_PORT is out of range: " + text);
    return static_cast<int>(port);
}

bool managed_from_env(std::string_view raw) {
    const std::string value = py_lower(py_strip(raw));
    return !(value.empty() || value == "0" || value == "false" || value == "no" || value == "off");
}

}  // namespace

const fs::path& APP_DIR() {
    static const fs::path dir = platform::executable_dir();
    return dir;
}

fs::path Settings::app_dir() const {
    return APP_DIR();
}
fs::path Settings::data_dir() const {
    return get_data_dir();
}
fs::path Settings::comfy_dir() const {
    return get_comfy_dir(comfy_install_dir);
}
fs::path Settings::web_dist() const {
    return APP_DIR() / "web" / "dist";
}
fs::path Settings::models_dir() const {
    const fs::path data = data_dir();
    return get_models_dir(&data);
}
fs::path Settings::comfy_nodes_dir() const {
    return get_comfy_nodes_dir();
}
fs::path Settings::bundled_nodes_dir() const {
    return get_bundled_nodes_dir();
}

bool Settings::english() const {
    return py_lower(py_strip(lang)) == "en";
}

JsonObject Settings::public_() const {
    using boost::json::value_from;
    JsonObject o(14);
    o["comfy_url"] = value_from(comfy_url);
    o["comfy_managed"] = comfy_managed;
    o["comfy_install_dir"] = value_from(comfy_dir().string());
    o["comfy_extra_args"] = value_from(comfy_extra_args);
    o["gpu_profile"] = value_from(gpu_profile);
    o["lang"] = value_from(lang);
    o["update_channel"] = value_from(update_channel);
    o["use_comfy_workflows"] = use_comfy_workflows;
    o["workflow_dirs"] = value_from(workflow_dirs);
    o["has_hf_token"] = !hf_token.empty();
    o["has_civitai_token"] = !civitai_token.empty();
    o["has_openrouter_token"] = !openrouter_token.empty();
    o["sd15_negative_embeddings"] = value_from(sd15_negative_embeddings);
    o["sd15_positive_embeddings"] = value_from(sd15_positive_embeddings);
    return o;
}

std::string normalize_update_channel(const Json& val, bool strict) {
    std::string channel = val.is_null() ? "auto" : py_lower(py_strip(py_str(val)));
    if (channel.empty()) channel = "auto";
    for (std::string_view valid : VALID_UPDATE_CHANNELS) {
        if (channel == valid) return channel;
    }
    if (!strict) return "auto";
    std::vector<std::string> quoted;
    for (std::string_view valid : VALID_UPDATE_CHANNELS) quoted.push_back(repr_str(valid));
    throw ValueError("update_channel must be one of (" + join(quoted, ", ") + "), got " + repr(val));
}

Settings load_settings() {
    Settings s;
    const fs::path file = _settings_file(s);
    if (std::error_code ec; fs::is_regular_file(file, ec)) {
        apply_file(s, file, platform::SecretStore::for_current_user());
    }
    s.update_channel = normalize_update_channel(Json(s.update_channel));
    if (auto host = platform::env_value("VELMORA_HOST")) s.host = *host;
    if (auto port = platform::env_value("VELMORA_PORT")) s.port = port_from_env(*port);
    if (auto url = platform::env_value("VELMORA_COMFY_URL")) s.comfy_url = *url;
    if (const char* managed = std::getenv("VELMORA_COMFY_MANAGED"))
        s.comfy_managed = managed_from_env(managed);
    strip_trailing_slashes(s.comfy_url);
    return s;
}

Settings& apply_settings_patch(Settings& s, const JsonObject& patch) {
    // Every value is checked before the first one is applied, so a refused
    // patch leaves both the record and the file as they were.
    std::vector<std::pair<const Field*, Value>> changes;
    for (const auto& member : patch) {
        const Field* f = find_field(member.key());
        if (f == nullptr || !f->editable) continue;
        if (f->name == "update_channel") {
            changes.emplace_back(f, normalize_update_channel(member.value(), true));
            continue;
        }
        auto value = from_json(*f, member.value());
        if (!value) throw ValueError(std::string(f->name) + " must be " + std::string(type_name(*f)));
        changes.emplace_back(f, std::move(*value));
    }
    for (auto& [f, value] : changes) assign(s, *f, std::move(value));
    s.update_channel = normalize_update_channel(Json(s.update_channel));
    strip_trailing_slashes(s.comfy_url);
    return s;
}

void write_settings(const Settings& s) {
    const fs::path file = _settings_file(s);
    fs::create_directories(file.parent_path());
    auto read = read_object(file);
    JsonObject base;
    if (auto* existing = std::get_if<JsonObject>(&read)) base = std::move(*existing);

    const auto store = platform::SecretStore::for_current_user();
    for (const Field& f : FIELDS) {
        if (!f.editable) continue;
        Json value = to_json(s, f);
        if (f.token) value = Json(store.protect(value.get_string()));
        base[f.name] = std::move(value);
    }
    JsonWriteOptions opts;
    opts.indent = 2;
    opts.access = FileAccess::owner_only;
    atomic_write_json(file, base, opts);
}

Settings& update_settings(Settings& s, const JsonObject& patch) {
    apply_settings_patch(s, patch);
    write_settings(s);
    return s;
}

bool is_portable() {
    std::error_code ec;
    return fs::is_regular_file(APP_DIR() / "portable.flag", ec);
}

fs::path get_data_dir() {
    if (auto dir = platform::env_value("VELMORA_DATA_DIR")) return fs::path(*dir);
    if (is_portable()) return APP_DIR() / "data";
    return _local_appdata_root() / "VelmoraStudio" / "data";
}

fs::path get_comfy_dir(std::string_view comfy_install_dir) {
    if (auto dir = platform::env_value("VELMORA_COMFY_DIR")) return fs::path(*dir);
    if (std::string chosen = py_strip(comfy_install_dir); !chosen.empty()) return fs::path(chosen);
    if (is_portable()) return APP_DIR() / "comfy";
    return _local_appdata_root() / "VelmoraStudio" / "comfy";
}

fs::path get_models_dir(const fs::path* data_dir) {
    if (auto dir = platform::env_value("VELMORA_MODELS_DIR")) return fs::path(*dir);
    const fs::path candidate = (data_dir != nullptr ? *data_dir : get_data_dir()) / "models3d";
    if (std::error_code ec; fs::is_directory(candidate, ec)) return candidate;
    return APP_DIR() / "models3d";
}

fs::path get_comfy_nodes_dir() {
    return APP_DIR() / "comfy_nodes";
}
fs::path get_bundled_nodes_dir() {
    return APP_DIR() / "bundled_nodes";
}
fs::path _local_appdata_root() {
    return platform::local_appdata_root();
}
fs::path _settings_file(const Settings& s) {
    return s.data_dir() / "settings.json";
}

}  // namespace velmora::config
