/*
 * Loads, changes and saves the settings record, and works out the folders the program uses. The
 * table from fields() drives nearly all of it: defaults, file, environment, public view and saving
 * each go through its entries. A load lays the sources over one another, defaults first, then the
 * file, then the environment, so the later one wins. Tokens are plain text in the record and
 * protected in the file; apply_file and write_settings convert between the two.
 */
#include "config/settings.hpp"

#include "config/settings_fields.hpp"
#include "core/atomic_write.hpp"
#include "core/log.hpp"
#include "core/read_file.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/secret_store.hpp"

#include <cstdlib>
#include <variant>

namespace velmora::config {

namespace fs = std::filesystem;

namespace {

using detail::Field;
using detail::fields;
using detail::Kind;
using detail::Shown;

// Created at the first use, so it is ready even when called during another file's static
// initialisation.
const Logger& log() {
    static const Logger logger = get_logger("velmora.config");
    return logger;
}

// A text made only of slashes becomes empty.
void strip_trailing_slashes(std::string& url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
}

// The file's JSON object, or why it has none. The reason never quotes the
// file's text, which may hold tokens.
std::variant<JsonObject, std::string> read_object(const fs::path& file) {
    std::string text;
    try {
        text = read_file(file);
    } catch (const fs::filesystem_error& e) {
        return e.code().message();
    }
    Json value;
    try {
        value = parse(text);
    } catch (const JsonError& e) {
        return "not valid JSON (error at byte " + std::to_string(e.position) + ")";
    }
    if (!value.is_object()) return std::string("not a JSON object");
    return std::move(value.get_object());
}

// Lays the file's values over s. A bad value costs only its own field, which keeps what it had,
// and unknown keys are passed over; a file without a readable object changes nothing.
void apply_file(Settings& s, const fs::path& file, const platform::SecretStore& store) {
    auto read = read_object(file);
    if (const auto* reason = std::get_if<std::string>(&read)) {
        log().warning("Ignoring unreadable " + file.string() + ": " + *reason);
        return;
    }
    for (const auto& member : std::get<JsonObject>(read)) {
        const Field* f = detail::find_field(member.key());
        if (f == nullptr) continue;
        if (f->normalize != nullptr) {
            // Not strict, so an odd value in the file is replaced by the normalizer instead of
            // stopping the load.
            detail::assign(s, *f, f->normalize(member.value(), false));
            continue;
        }
        auto value = detail::from_json(*f, member.value());
        if (!value) {
            log().warning("Ignoring " + std::string(f->name) + " in " + file.string() + ": expected " +
                          std::string(detail::type_name(*f)));
            continue;
        }
        if (f->kind == Kind::token) {
            auto plain = store.unprotect(std::get<std::string>(*value));
            if (!plain) {
                log().warning("Cannot unprotect " + std::string(f->name) + " in " + file.string() +
                              "; it reads as empty");
            }
            // A token that cannot be unprotected becomes empty, so its protected form is never
            // used as if it were the token.
            value = plain.value_or("");
        }
        detail::assign(s, *f, std::move(*value));
    }
}

void apply_environment(Settings& s) {
    for (const Field& f : fields()) {
        const char* raw = f.env != nullptr ? std::getenv(f.env) : nullptr;
        if (raw == nullptr) continue;
        // A text that from_env cannot turn into a value leaves the field as the file or the
        // default set it.
        if (auto value = detail::from_env(f, raw)) detail::assign(s, f, std::move(*value));
    }
}

}  // namespace

Settings::Settings() {
    for (const Field& f : fields()) {
        // Each slot holds a pointer to a member together with a default of the matching type, so
        // one visitor serves all field types.
        std::visit([this](const auto& slot) { this->*slot.member = slot.default_value; }, f.slot);
    }
}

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
    // The whole text must match: " EN " counts as English, "en-US" does not.
    return py_lower(py_strip(lang)) == "en";
}

// Builds the view for clients. The field's form decides whether the value itself, only whether it
// is set, or the engine folder goes out.
JsonObject Settings::public_() const {
    const auto shown = detail::shown_fields();
    JsonObject o(shown.size());
    for (const Field* f : shown) {
        switch (f->shown.form) {
            case Shown::value:
                o[f->name] = detail::to_json(*this, *f);
                break;
            case Shown::whether_set:
                // Only true or false goes out, under the name from shown_name, so the stored text
                // stays in the record.
                o[detail::shown_name(*f)] = truthy(detail::to_json(*this, *f));
                break;
            case Shown::engine_folder:
                // The folder in force, which may come from the environment or a default while the
                // stored text is empty.
                o[f->name] = boost::json::value_from(comfy_dir().string());
                break;
        }
    }
    return o;
}

// Null and blank text mean "auto", and case and outer blanks do not matter. An unknown channel
// gives "auto" when not strict, as for the file, and a ValueError when strict, as for a patch.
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
    // Without a file the load goes on with the defaults and the environment, and the secret store
    // is not opened.
    if (std::error_code ec; fs::is_regular_file(file, ec)) {
        apply_file(s, file, platform::SecretStore::for_current_user());
    }
    s.update_channel = normalize_update_channel(Json(s.update_channel));
    apply_environment(s);
    // Done last, because the address may have come from the default, the file or the environment.
    strip_trailing_slashes(s.comfy_url);
    return s;
}

Settings& apply_settings_patch(Settings& s, const JsonObject& patch) {
    // Every value is checked before the first one is applied, so a refused
    // patch leaves both the record and the file as they were.
    std::vector<std::pair<const Field*, detail::Value>> changes;
    for (const auto& member : patch) {
        const Field* f = detail::find_field(member.key());
        // Unknown keys and fixed fields are skipped without an error, so a client may send them
        // along unharmed.
        if (f == nullptr || f->kind == Kind::fixed) continue;
        if (f->normalize != nullptr) {
            try {
                changes.emplace_back(f, f->normalize(member.value(), true));
            } catch (const ValueError& e) {
                // Wrapped so that the caller learns which field was refused, not only why.
                throw SettingError(std::string(f->name), e.what());
            }
            continue;
        }
        auto value = detail::from_json(*f, member.value());
        if (!value)
            throw SettingError(std::string(f->name),
                               std::string(f->name) + " must be " + std::string(detail::type_name(*f)));
        changes.emplace_back(f, std::move(*value));
    }
    for (auto& [f, value] : changes) detail::assign(s, *f, std::move(value));
    s.update_channel = normalize_update_channel(Json(s.update_channel));
    strip_trailing_slashes(s.comfy_url);
    return s;
}

void write_settings(const Settings& s) {
    const fs::path file = _settings_file(s);
    fs::create_directories(file.parent_path());
    auto read = read_object(file);
    JsonObject base;
    // Starting from the file's own object keeps the keys that fields() does not list. Without a
    // readable object the save starts from an empty one.
    if (auto* existing = std::get_if<JsonObject>(&read)) base = std::move(*existing);

    const auto store = platform::SecretStore::for_current_user();
    for (const Field& f : fields()) {
        if (f.kind == Kind::fixed) continue;
        Json value = detail::to_json(s, f);
        // The record holds the token in plain text, so it must be protected before it reaches the
        // file; apply_file undoes this.
        if (f.kind == Kind::token) value = Json(store.protect(value.get_string()));
        base[f.name] = std::move(value);
    }
    JsonWriteOptions opts;
    opts.indent = 2;
    opts.access = FileAccess::owner_only;
    atomic_write_json(file, base, opts);
}

Settings& update_settings(Settings& s, const JsonObject& patch) {
    // Throws on a refused patch, so the write below is not reached.
    apply_settings_patch(s, patch);
    write_settings(s);
    return s;
}

bool is_portable() {
    std::error_code ec;
    // An error while looking counts as "not portable".
    return fs::is_regular_file(APP_DIR() / "portable.flag", ec);
}

// The environment comes first, then the portable folder beside the program, then the per-user
// folder. It takes no settings, since the settings file itself lies in this folder.
fs::path get_data_dir() {
    if (auto dir = platform::env_value("VELMORA_DATA_DIR")) return fs::path(*dir);
    if (is_portable()) return APP_DIR() / "data";
    return _local_appdata_root() / "VelmoraStudio" / "data";
}

fs::path get_comfy_dir(std::string_view comfy_install_dir) {
    if (auto dir = platform::env_value("VELMORA_COMFY_DIR")) return fs::path(*dir);
    // A text of blanks only counts as not chosen, and the search goes on to the defaults.
    if (std::string chosen = py_strip(comfy_install_dir); !chosen.empty()) return fs::path(chosen);
    if (is_portable()) return APP_DIR() / "comfy";
    return _local_appdata_root() / "VelmoraStudio" / "comfy";
}

fs::path get_models_dir(const fs::path* data_dir) {
    if (auto dir = platform::env_value("VELMORA_MODELS_DIR")) return fs::path(*dir);
    const fs::path candidate = (data_dir != nullptr ? *data_dir : get_data_dir()) / "models3d";
    // The data folder's copy is used only if it exists; otherwise the answer is the program's own
    // folder, which is not tested. An override from the environment is not tested either.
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
