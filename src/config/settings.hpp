// The configuration record, settings.json, the environment overrides and the
// folders every subsystem works in.
#pragma once

#include "core/json.hpp"
#include "core/py.hpp"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::config {

inline constexpr std::array<std::string_view, 3> VALID_UPDATE_CHANNELS = {"auto", "beta", "stable"};

// The install folder (the running executable's folder), fixed at first use.
const std::filesystem::path& APP_DIR();

// The configuration record. Each field's default, the variable that
// overrides it, its place in public_() and what a patch may hold for it stand
// once, in the field table (settings_fields.cpp); a new record holds every
// default.
struct Settings {
    Settings();

    std::string host;
    int port{};
    std::string comfy_url;
    std::vector<std::string> workflow_dirs;
    bool use_comfy_workflows{};
    bool comfy_managed{};
    std::string comfy_install_dir;
    std::string comfy_extra_args;
    std::string gpu_profile;
    bool server_mode{};
    std::string lang;
    std::string update_channel;
    std::vector<std::string> sd15_negative_embeddings;
    std::vector<std::string> sd15_positive_embeddings;
    std::string hf_token;
    std::string civitai_token;
    std::string openrouter_token;

    // Derived folders, worked out anew at every access.
    std::filesystem::path app_dir() const;
    std::filesystem::path data_dir() const;
    std::filesystem::path comfy_dir() const;
    std::filesystem::path web_dist() const;
    std::filesystem::path models_dir() const;
    std::filesystem::path comfy_nodes_dir() const;
    std::filesystem::path bundled_nodes_dir() const;

    // Whether the pages speak English: `lang` "en" in any letter case, blanks
    // around it allowed; anything else is Russian.
    bool english() const;

    // The web UI's view: never the tokens, only whether each is set.
    JsonObject public_() const;
};

// A patch's value that its setting refuses: the text says why ("name must
// be type", ...), `field()` is the setting's name.
class SettingError : public ValueError {
public:
    SettingError(std::string field, const std::string& why) : ValueError(why), field_(std::move(field)) {}
    const std::string& field() const { return field_; }

private:
    std::string field_;
};

// Defaults, then settings.json, then the environment. A member of the file
// whose JSON type does not fit its field is skipped with a warning naming the
// field. Throws ValueError for a VELMORA_PORT that is not a whole number.
Settings load_settings();
// Changes `s` in place from `patch` and writes settings.json (mode 0600, the
// tokens protected). Throws SettingError for a bad update channel or a value
// of the wrong JSON type; then neither `s` nor the file has changed.
Settings& update_settings(Settings& s, const JsonObject& patch);
// The two halves of update_settings: the record changes (no I/O; throws
// ValueError before changing anything), and writing settings.json from a
// record (blocking file work, so a caller on the event loop runs it on the
// worker pool with a copy of the record).
Settings& apply_settings_patch(Settings& s, const JsonObject& patch);
void write_settings(const Settings& s);
std::string normalize_update_channel(const Json& val, bool strict = false);
// The schema of a settings patch: the editable fields, each with the JSON
// type a patch may give it.
Json settings_patch_schema();
// The schema of public_().
Json public_settings_schema();

bool is_portable();
std::filesystem::path get_data_dir();
std::filesystem::path get_comfy_dir(std::string_view comfy_install_dir = "");
std::filesystem::path get_models_dir(const std::filesystem::path* data_dir = nullptr);
std::filesystem::path get_comfy_nodes_dir();
std::filesystem::path get_bundled_nodes_dir();
std::filesystem::path _local_appdata_root();
std::filesystem::path _settings_file(const Settings& s);

}  // namespace velmora::config
