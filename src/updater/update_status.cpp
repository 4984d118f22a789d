// The update status object: 26 keys in a fixed order, sent in "update"
// events and under "updates" in the launcher state.
#include "updater/update_manager.hpp"

#include "core/py.hpp"
#include "net/route_doc.hpp"
#include "updater/semver.hpp"
#include "updater/update_manager.hpp"
#include "updater/update_manager_detail.hpp"

namespace velmora::updater {
namespace {

// An absent value becomes null instead of dropping the key, so the record has the same shape
// whatever is known.
Json optional_number(const std::optional<double>& v) {
    return v ? Json(*v) : Json(nullptr);
}

Json optional_text(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// A member when it is present and not empty, else null.
Json member_or_null(const JsonObject& m, std::string_view key) {
    // The pointer is null for a missing key, so it is tested before truthy() reads through it. The
    // value is passed on with its own JSON type, not turned into text.
    const Json* v = m.if_contains(key);
    return v && truthy(*v) ? *v : Json(nullptr);
}

// Unlike member_or_null, this gives a text in every case: a value that is not a text goes through
// py_str, and a missing or empty one becomes "". The notes keys rely on that, since the schema
// does not let them be null.
std::string text_or_empty(const JsonObject& m, std::string_view key) {
    const Json* v = m.if_contains(key);
    return v && truthy(*v) ? py_str(*v) : std::string();
}

}  // namespace

// Builds the record afresh from two sources: the manifest for what is offered, the manager's own
// fields for how far the work has come. It changes nothing in the manager.
JsonObject UpdateManager::status() const {
    // Stands in for a missing manifest or update object, so the lookups below need no null checks.
    // It is static because m and u are references that must stay bound to a living object.
    static const JsonObject EMPTY;
    const JsonObject& m = _manifest ? *_manifest : EMPTY;
    const JsonObject* u_ptr = _update_object();
    const JsonObject& u = u_ptr ? *u_ptr : EMPTY;

    // A missing member reaches count_of as a null pointer. A result of 0 is read below as "size
    // not given".
    const std::int64_t manifest_size = detail::count_of(u.if_contains("size_bytes"));
    const Json* assets = m.if_contains("assets3d_version");
    // Passed on as it is, without the truthy test of member_or_null, so a version of 0 stays 0 and
    // does not become null.
    const Json assets3d = _manifest && assets ? *assets : Json(nullptr);
    // With a local version of 2, an offered 3 is newer and an offered 2 is not; null or a
    // fractional number fails both tests and gives false. Boost.JSON's parser keeps an integer as
    // uint64 only when it is too large for int64, so that case counts as newer without a
    // comparison.
    const bool assets_newer =
        (assets3d.is_int64() && assets3d.get_int64() > _local_assets3d_version) || assets3d.is_uint64();

    // The keys are set in the order of the schema rows at the end, and uninitialized_status()
    // follows the same order. A key added, moved or removed here needs the same change in both.
    JsonObject s;
    s["status"] = _status;
    s["current_version"] = current_version;
    s["channel_mode"] = _channel_mode();
    s["resolved_channel"] = _resolved_channel();
    s["available"] = _available;
    s["update_available"] = _available;
    s["update_required"] = _update_required;
    s["requires_full_installer"] = _requires_full_installer;
    s["min_required_version"] = member_or_null(m, "min_required_version");
    // Only absence gives null here: an empty version text is passed on, while an empty
    // min_required_version becomes null.
    s["version"] = _manifest && m.contains("version") ? m.at("version") : Json(nullptr);
    s["published_at"] = member_or_null(m, "published_at");
    // The manifest's size wins; _total_bytes is used only when that is 0. For example, a manifest
    // size of 0 with _total_bytes at 5000 reports 5000.
    s["size_bytes"] = manifest_size != 0 ? manifest_size : _total_bytes;
    s["downloaded_bytes"] = _downloaded_bytes;
    s["progress"] = optional_number(_progress);
    s["speed_mbps"] = optional_number(_speed_mbps);
    s["notes_en"] = text_or_empty(m, "notes_en");
    s["notes_ru"] = text_or_empty(m, "notes_ru");
    s["assets3d_version"] = assets3d;
    s["local_assets3d_version"] = _local_assets3d_version;
    s["assets3d_update_available"] = assets_newer;
    s["using_mirror"] = _using_mirror;
    s["installer_path"] = _installer_path ? Json(_installer_path->string()) : Json(nullptr);
    s["checked_at"] = optional_number(_checked_at);
    s["error"] = optional_text(_error);
    s["error_code"] = _error_code;
    s["silent_error"] = _error_silent;
    return s;
}

// The record for when no manager exists. Only the version and the two channel keys are worked out,
// from the settings and the running version; the rest are fixed values that fit the schema.
JsonObject UpdateManager::uninitialized_status(const config::Settings* settings) {
    const std::string mode = detail::channel_mode_of(settings);
    JsonObject s;
    s["status"] = "idle";
    s["current_version"] = __version__;
    s["channel_mode"] = mode;
    s["resolved_channel"] = resolve_update_channel(mode, __version__);
    s["available"] = false;
    s["update_available"] = false;
    s["update_required"] = false;
    s["requires_full_installer"] = false;
    s["min_required_version"] = nullptr;
    s["version"] = nullptr;
    s["published_at"] = nullptr;
    s["size_bytes"] = 0;
    s["downloaded_bytes"] = 0;
    s["progress"] = nullptr;
    s["speed_mbps"] = nullptr;
    s["notes_en"] = "";
    s["notes_ru"] = "";
    s["assets3d_version"] = nullptr;
    // A fixed 1, where status() reports _local_assets3d_version.
    s["local_assets3d_version"] = 1;
    s["assets3d_update_available"] = false;
    s["using_mirror"] = false;
    s["installer_path"] = nullptr;
    s["checked_at"] = nullptr;
    s["error"] = nullptr;
    // Empty text, not null: the schema lets error be null but not error_code.
    s["error_code"] = "";
    s["silent_error"] = false;
    return s;
}

Json update_status_schema() {
    using namespace net::schema;
    // Used for the keys that status() can set to null; the rows with a plain type have a value in
    // both records.
    const Json text_or_null = nullable(str());
    const Json number_or_null = nullable(number());
    return object({{"status",
                    one_of({"idle", "checking", "up_to_date", "available", "downloading", "verifying",
                            "ready", "applying", "error"}),
                    true},
                   {"current_version", str(), true},
                   {"channel_mode", one_of({"auto", "beta", "stable"}), true},
                   {"resolved_channel", one_of({"beta", "stable"}), true},
                   {"available", boolean(), true, "a newer version is offered"},
                   {"update_available", boolean(), true, "the same as available"},
                   {"update_required", boolean(), true, "this version is below the offered minimum"},
                   {"requires_full_installer", boolean(), true},
                   {"min_required_version", text_or_null, true},
                   {"version", text_or_null, true, "the offered version"},
                   {"published_at", text_or_null, true},
                   {"size_bytes", integer(), true, "the installer's size; 0 when unknown"},
                   {"downloaded_bytes", integer(), true},
                   {"progress", number_or_null, true, "download fraction from 0 to 1"},
                   {"speed_mbps", number_or_null, true},
                   {"notes_en", str(), true},
                   {"notes_ru", str(), true},
                   {"assets3d_version", nullable(integer()), true},
                   {"local_assets3d_version", integer(), true},
                   {"assets3d_update_available", boolean(), true},
                   {"using_mirror", boolean(), true},
                   {"installer_path", text_or_null, true, "the verified installer on disk"},
                   {"checked_at", number_or_null, true, "seconds since the epoch"},
                   {"error", text_or_null, true},
                   {"error_code", str(), true, "empty when there is no error"},
                   {"silent_error", boolean(), true}});
}

}  // namespace velmora::updater
