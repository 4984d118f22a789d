#include "workflows/registry/local_files.hpp"

#include "core/text.hpp"
#include "workflows/registry/workflow.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

namespace velmora::workflows {

namespace fs = std::filesystem;

namespace {

// Most files one folder's walk collects; a folder tree beyond it is cut there.
constexpr std::size_t MAX_WALK_FILES = 100'000;

bool stat_path(const fs::path& p, struct stat& st) {
    return ::stat(p.c_str(), &st) == 0;
}

double seconds_of(const struct stat& st) {
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

std::string stamp_of(const struct stat& st) {
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

std::string slashed(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

std::string missing_file(const std::string& rest) {
    return "[Errno 2] No such file or directory: '" + rest + "'";
}

// The workflow folders resolved as is_allowed_path compares them, in order;
// none for one that cannot be resolved.
using Roots = std::vector<std::optional<fs::path>>;

Roots resolved_roots(const std::vector<std::string>& dirs) {
    Roots roots;
    for (const std::string& dir : dirs) {
        std::error_code ec;
        fs::path root = fs::weakly_canonical(fs::absolute(dir, ec), ec);
        roots.push_back(ec ? std::nullopt : std::optional(std::move(root)));
    }
    return roots;
}

bool is_allowed_in(const fs::path& f, const Roots& roots) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(f, ec), ec);
    if (ec || py_lower(resolved.extension().string()) != ".json") return false;
    for (const auto& root : roots) {
        // A folder that cannot be resolved ends the search, as if none were left.
        if (!root) return false;
        auto r = root->begin();
        auto p = resolved.begin();
        for (; r != root->end() && p != resolved.end() && *r == *p; ++r, ++p) {}
        // A trailing empty component (a folder written with a final "/") matches anything.
        if (r == root->end() || (std::next(r) == root->end() && r->empty())) return true;
    }
    return false;
}

std::string stamp_in(const std::string& rest, const Roots& roots) {
    if (!is_allowed_in(rest, roots)) throw WorkflowMissing(rest);
    struct stat st;
    if (!stat_path(rest, st)) throw WorkflowMissing(missing_file(rest));
    return stamp_of(st);
}

struct Found {
    fs::path path;
    bool link;  // the file itself is a symbolic link
};

void walk_one(const std::string& dir, const Roots& roots, std::vector<LocalFile>& out) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    std::vector<Found> found;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end && found.size() < MAX_WALK_FILES;
         it.increment(ec)) {
        std::error_code kind_ec;
        const auto& entry = *it;
        if (entry.path().extension() != ".json" || entry.is_directory(kind_ec)) continue;
        found.push_back({entry.path(), entry.is_symlink(kind_ec)});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
    // A file that is no link, reached through folders that are none (the
    // walk enters no linked folder), resolves to its folder's resolved path
    // joined with the path below it: inside, when every folder resolved.
    const bool all_resolved = std::all_of(roots.begin(), roots.end(), [](const auto& r) { return r.has_value(); });
    const fs::path base(dir);
    for (const Found& f : found) {
        struct stat st;
        if (!stat_path(f.path, st) || S_ISDIR(st.st_mode)) continue;  // vanished meanwhile
        LocalFile file{slashed(f.path.generic_string()), slashed(f.path.lexically_relative(base).generic_string()),
                       seconds_of(st), std::nullopt};
        // An id names the file by its "/" path: a name holding "\\" names another one.
        if (all_resolved && !f.link && file.path == f.path.generic_string()) {
            file.stamp = stamp_of(st);
        } else {
            try {
                file.stamp = stamp_in(file.path, roots);
            } catch (const std::exception&) {
            }
        }
        out.push_back(std::move(file));
    }
}

}  // namespace

std::vector<LocalFile> walk_workflow_dirs(const std::vector<std::string>& dirs) {
    const Roots roots = resolved_roots(dirs);
    std::vector<LocalFile> out;
    for (const std::string& dir : dirs) walk_one(dir, roots, out);
    return out;
}

bool is_allowed_path(const fs::path& f, const std::vector<std::string>& dirs) {
    return is_allowed_in(f, resolved_roots(dirs));
}

std::string local_stamp(const std::string& rest, const std::vector<std::string>& dirs) {
    return stamp_in(rest, resolved_roots(dirs));
}

Json read_local_json(const std::string& rest) {
    std::ifstream in(fs::path(rest), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) throw WorkflowMissing(missing_file(rest));
    try {
        return parse(text.str());
    } catch (const JsonError& e) {
        throw WorkflowInvalid(e.what());
    }
}

}  // namespace velmora::workflows
