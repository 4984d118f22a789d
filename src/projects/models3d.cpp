/*
 * Lists the body models for the viewer and maps requested paths to files on disk. Listing reads
 * the manifest, works out a group and a name for each entry, and orders the entries by group rank.
 * The model and picture look-ups resolve links first and test the result against the folder
 * afterwards. The metadata look-up makes no folder test, so give it a path that model_file
 * returned.
 */
#include "projects/models3d.hpp"

#include "core/is_file.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "net/http_error.hpp"
#include "net/refusals.hpp"
#include "shared/errors.hpp"
#include "shared/files.hpp"
#include "shared/record.hpp"

#include <algorithm>

namespace velmora::projects {

using shared::member;

namespace {

bool ends_with_glb(std::string_view s) {
    if (s.size() < 4) return false;
    const std::string tail = py_lower(s.substr(s.size() - 4));
    return tail == ".glb";
}

// These strings must match the group names set in list_models exactly; one changed in a single
// place falls to 9, behind the body groups.
int group_rank(std::string_view group) {
    if (group == "Полное тело") return 0;
    if (group == "Части тела (М)") return 1;
    if (group == "Части тела (Ж)") return 2;
    return 9;
}

// The path with links followed, as far as it exists.
std::optional<fs::path> resolved(const fs::path& p) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) return std::nullopt;
    return out;
}

// `inner` lies in `folder`: the folder's components are a prefix of its own.
bool inside(const fs::path& folder, const fs::path& inner) {
    // Whole components are compared, so "/data/models_old/a.glb" is not inside "/data/models",
    // though its text begins the same.
    auto f = folder.begin();
    auto i = inner.begin();
    for (; f != folder.end(); ++f, ++i) {
        if (f->empty()) continue;  // a trailing separator
        if (i == inner.end() || *f != *i) return false;
    }
    return true;
}

}  // namespace

// Without separators the result is a single file name for model_thumb's flat folder:
// "Parts/Arm.GLB" gives "Parts__Arm".
std::string picture_name(std::string_view path) {
    std::string out;
    for (const char c : path) {
        if (c == '\\' || c == '/')
            out += "__";
        else
            out += c;
    }
    if (ends_with_glb(out)) out.resize(out.size() - 4);
    return out;
}

JsonObject list_models(const fs::path& dir) {
    JsonObject out;
    const fs::path manifest = dir / "manifest.json";
    if (!is_file(manifest)) {
        out["models"] = JsonArray();
        return out;
    }
    const Json parsed = parse(read_file(manifest));
    if (!parsed.is_array()) throw shared::ShapeError("manifest is not a list");
    std::vector<std::pair<int, JsonObject>> entries;
    for (const Json& e : parsed.get_array()) {
        const Json& path_value = member(e, "path");
        if (!e.is_object() || !path_value.is_string())
            throw shared::ShapeError("manifest entry without a path");
        const std::vector<std::string> parts = py_split(path_value.get_string(), "/");
        JsonObject m = e.get_object();
        const std::string& last = parts.back();
        // The last four code points are dropped whatever they are, and a shorter name becomes
        // empty. "Parts/left_arm.glb" gives group "Parts", name "left arm" and part true.
        std::string name = cp_prefix(last, cp_len(last) >= 4 ? cp_len(last) - 4 : 0);
        std::replace(name.begin(), name.end(), '_', ' ');
        m["group"] = parts.size() >= 2 ? parts.front() : std::string("Other");
        m["name"] = name;
        m["part"] = std::find(parts.begin(), parts.end(), "Parts") != parts.end();
        const Json& body = member(e, "body");
        const bool male = body.is_string() && body.get_string() == "M";
        const bool female = body.is_string() && body.get_string() == "F";
        // bodyPart is tested before body, so a body part never counts as a whole body. A body
        // value other than "M", even a missing one, gives the (Ж) group.
        if (truthy(member(e, "bodyPart"))) {
            m["isBody"] = true;
            if (const Json& label = member(e, "label"); truthy(label)) m["name"] = label;
            m["group"] = male ? "Части тела (М)" : "Части тела (Ж)";
        } else if (male || female) {
            m["isBody"] = true;
            m["name"] = female ? "Всё тело (Ж)" : "Всё тело (М)";
            m["group"] = "Полное тело";
        }
        const int rank = group_rank(m["group"].is_string() ? std::string_view(m["group"].get_string()) : "");
        entries.emplace_back(rank, std::move(m));
    }
    // Stability keeps the manifest's order within a rank; the groups that share rank 9 stay mixed
    // as listed there.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    JsonArray models;
    for (auto& [rank, m] : entries) models.emplace_back(std::move(m));
    out["models"] = std::move(models);
    return out;
}

fs::path model_file(const fs::path& dir, std::string_view path) {
    // System calls read a path only up to its first NUL, so the name checked and the file opened
    // could differ.
    if (path.find('\0') != std::string_view::npos) throw net::HttpError(net::NOT_FOUND);
    const auto folder = resolved(dir);
    if (!folder) throw net::HttpError(net::NOT_FOUND);
    // An absolute path replaces the folder in this join and ".." can climb out of it, so the tests
    // below need the resolved result.
    const auto target = resolved(*folder / fs::path(std::string(path)));
    if (!target || !inside(*folder, *target) || !ends_with_glb(target->filename().string()) ||
        !is_file(*target))
        throw net::HttpError(net::NOT_FOUND);
    return *target;
}

fs::path model_thumb(const fs::path& dir, std::string_view path) {
    if (path.find('\0') != std::string_view::npos) throw net::HttpError(net::NOT_FOUND);
    const auto folder = resolved(dir);
    if (!folder) throw net::HttpError(net::NOT_FOUND);
    const auto target = resolved(*folder / "_thumbs" / (picture_name(path) + ".png"));
    if (!target || !inside(*folder, *target) || !is_file(*target)) throw net::HttpError(net::NOT_FOUND);
    return *target;
}

fs::path model_metadata(const fs::path& model) {
    fs::path meta = model;
    // Only the last extension is swapped: "a.v2.glb" looks for "a.v2.json".
    meta.replace_extension(".json");
    if (!is_file(meta)) throw net::HttpError(NO_METADATA);
    return meta;
}

}  // namespace velmora::projects
