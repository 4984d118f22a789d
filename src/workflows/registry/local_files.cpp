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

std::string slashed(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

void walk_one(const std::string& dir, std::vector<LocalFile>& out) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    std::vector<fs::path> found;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end && found.size() < MAX_WALK_FILES;
         it.increment(ec)) {
        std::error_code kind_ec;
        const auto& entry = *it;
        if (entry.path().extension() != ".json" || entry.is_directory(kind_ec)) continue;
        found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    const fs::path base(dir);
    for (const fs::path& p : found) {
        struct stat st;
        if (!stat_path(p, st) || S_ISDIR(st.st_mode)) continue;  // vanished meanwhile
        out.push_back({slashed(p.generic_string()), slashed(p.lexically_relative(base).generic_string()),
                       seconds_of(st)});
    }
}

}  // namespace

std::vector<LocalFile> walk_workflow_dirs(const std::vector<std::string>& dirs) {
    std::vector<LocalFile> out;
    for (const std::string& dir : dirs) walk_one(dir, out);
    return out;
}

bool is_allowed_path(const fs::path& f, const std::vector<std::string>& dirs) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(f, ec), ec);
    if (ec || py_lower(resolved.extension().string()) != ".json") return false;
    for (const std::string& dir : dirs) {
        std::error_code dir_ec;
        const fs::path root = fs::weakly_canonical(fs::absolute(dir, dir_ec), dir_ec);
        if (dir_ec) return false;
        auto r = root.begin();
        auto p = resolved.begin();
        for (; r != root.end() && p != resolved.end() && *r == *p; ++r, ++p) {}
        // A trailing empty component (a folder written with a final "/") matches anything.
        if (r == root.end() || (std::next(r) == root.end() && r->empty())) return true;
    }
    return false;
}

LocalRead read_local_workflow(const std::string& rest, const std::vector<std::string>& dirs) {
    const fs::path f(rest);
    if (!is_allowed_path(f, dirs)) throw WorkflowMissing(rest);
    struct stat st;
    if (!stat_path(f, st)) throw WorkflowMissing("[Errno 2] No such file or directory: '" + rest + "'");
    std::ifstream in(f, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) throw WorkflowMissing("[Errno 2] No such file or directory: '" + rest + "'");
    LocalRead out;
    out.stamp = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    try {
        out.raw = parse(text.str());
    } catch (const JsonError& e) {
        throw WorkflowInvalid(e.what());
    }
    return out;
}

}  // namespace velmora::workflows
