// Skeleton edits of a body model: joint anchor offsets and skin entries,
// written into the model's metadata after a backup of the old file.
#include "core/atomic_write.hpp"
#include "core/clock.hpp"
#include "core/py.hpp"
#include "projects/models3d.hpp"
#include "shared/errors.hpp"
#include "shared/files.hpp"
#include "shared/record.hpp"

#include <cmath>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

namespace velmora::projects {

using shared::member;

namespace {

// Two edits never interleave: the read, the backup and the rewrite of one
// finish before the next begins.
std::mutex skeleton_mutex;

// Edits (and backup names) never go past this many backups of one stem in
// one second.
constexpr int BACKUP_NAME_TRIES = 1000;

JsonObject& object_or_fail(Json& v, const char* what) {
    if (!v.is_object()) throw shared::ShapeError(std::string(what) + " is not an object");
    return v.get_object();
}

std::string local_stamp(double now) {
    const std::time_t t = static_cast<std::time_t>(std::floor(now));
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return std::string(buf, n);
}

void apply_offsets(JsonObject& skeleton, const Json& offsets_value) {
    if (!truthy(offsets_value)) return;
    if (!offsets_value.is_object()) throw shared::ShapeError("offsets is not an object");
    const JsonObject& offsets = offsets_value.get_object();
    Json* joints = skeleton.if_contains("joints");
    if (joints == nullptr || joints->is_null()) return;
    if (!joints->is_array()) throw shared::ShapeError("joints is not a list");
    for (Json& joint_value : joints->get_array()) {
        JsonObject& joint = object_or_fail(joint_value, "joint");
        const Json& id = member(joint, "id");
        if (!id.is_string()) continue;
        const Json* offset = offsets.if_contains(id.get_string());
        Json* anchor = joint.if_contains("anchor");
        if (offset == nullptr || !offset->is_array() || offset->get_array().size() != 3 || anchor == nullptr ||
            !anchor->is_object())
            continue;
        JsonArray xyz;
        for (const Json& x : offset->get_array()) xyz.emplace_back(py_float(x));
        anchor->get_object()["offset"] = std::move(xyz);
    }
}

void apply_skin(JsonObject& skeleton, const Json& skin_value) {
    if (!truthy(skin_value)) return;
    if (!skin_value.is_object()) throw shared::ShapeError("skin is not an object");
    Json* stored = skeleton.if_contains("skin");
    if (stored == nullptr || !stored->is_object()) return;
    JsonObject& skin = stored->get_object();
    for (const auto& e : skin_value.get_object()) {
        if (!e.value().is_string()) continue;
        if (Json* slot = skin.if_contains(e.key())) *slot = e.value();
    }
}

// A copy with the source's access and modification times.
void copy_with_times(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) return;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, 0);
}

// `<stem>.<stamp>.json` when free, else `<stem>.<stamp>-2.json`, -3, ...:
// a second edit within the same second, or a model of the same name in
// another folder, never replaces an older backup.
std::string free_backup_name(const fs::path& folder, const std::string& stem, const std::string& stamp) {
    for (int n = 1; n <= BACKUP_NAME_TRIES; ++n) {
        std::string name = stem + "." + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".json";
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(folder / name, ec))) return name;
    }
    throw std::runtime_error("too many skeleton backups of " + stem + " within one second");
}

}  // namespace

std::string save_skeleton(const fs::path& dir, const JsonObject& body) {
    const Json& path_value = member(body, "path");
    const std::string path = path_value.is_null() ? std::string() : py_str(path_value);
    std::lock_guard lock(skeleton_mutex);
    const fs::path model = model_file(dir, path);
    const fs::path meta_file = model_metadata(model);
    Json meta = parse(read_file(meta_file));
    JsonObject& meta_obj = object_or_fail(meta, "metadata");
    JsonObject detached;
    Json* skeleton_value = meta_obj.if_contains("skeleton");
    // An absent or empty skeleton is edited as a new object that is never
    // stored: nothing changes then.
    JsonObject& skeleton = skeleton_value != nullptr && truthy(*skeleton_value)
                               ? object_or_fail(*skeleton_value, "skeleton")
                               : detached;
    apply_offsets(skeleton, member(body, "offsets"));
    apply_skin(skeleton, member(body, "skin"));

    const fs::path backups = dir / "_skeleton_backups";
    fs::create_directories(backups);
    const std::string name = free_backup_name(backups, model.stem().string(), local_stamp(Clock::now()));
    copy_with_times(meta_file, backups / name);
    JsonWriteOptions opts;
    opts.ensure_ascii = false;
    opts.indent = 1;
    atomic_write_json(meta_file, meta, opts);
    return "_skeleton_backups/" + name;
}

}  // namespace velmora::projects
