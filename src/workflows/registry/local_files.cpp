#include "workflows/registry/local_files.hpp"

#include "core/text.hpp"
#include "workflows/registry/workflow.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string_view>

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

// A file found below a workflow folder: its path there ("/" separated), its
// status (links followed) and whether it is itself a link.
struct Found {
    std::string relative;
    struct stat st;
    bool link;
};

// A "*.json" name, as a path's extension tells it: ".json" alone has none.
bool json_name(std::string_view name) {
    return name.size() > 5 && name.ends_with(".json");
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Every "*.json" entry below `dir` that is not a folder (links followed).
// Each folder is read through its own descriptor and its entries looked up
// in it; linked folders are not entered, a folder that cannot be opened is
// left out, and so is an entry that vanishes meanwhile.
std::vector<Found> find_json(const std::string& dir) {
    std::vector<Found> found;
    const int root = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return found;
    std::vector<std::string> pending{""};  // folders below `dir` still to read
    while (!pending.empty() && found.size() < MAX_WALK_FILES) {
        const std::string rel = std::move(pending.back());
        pending.pop_back();
        const int fd = rel.empty() ? ::dup(root)
                                   : ::openat(root, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        const std::unique_ptr<DIR, DirCloser> folder(::fdopendir(fd));
        if (!folder) {
            ::close(fd);
            continue;
        }
        while (found.size() < MAX_WALK_FILES) {
            const dirent* e = ::readdir(folder.get());
            if (!e) break;
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat own;
                if (::fstatat(fd, e->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(own.st_mode) ? DT_DIR : S_ISLNK(own.st_mode) ? DT_LNK : DT_REG;
            }
            std::string below = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
            if (type == DT_DIR) {
                pending.push_back(std::move(below));
                continue;
            }
            if (!json_name(name)) continue;
            Found f{std::move(below), {}, type == DT_LNK};
            // A broken link or a link to a folder is left out too.
            if (::fstatat(fd, e->d_name, &f.st, 0) != 0 || S_ISDIR(f.st.st_mode)) continue;
            found.push_back(std::move(f));
        }
    }
    ::close(root);
    return found;
}

void walk_one(const std::string& dir, const Roots& roots, std::vector<LocalFile>& out) {
    std::vector<Found> found = find_json(dir);
    // Path order: component by component, which is the order of the texts
    // with the separator below every other character (no name holds NUL).
    const auto key = [](char c) { return static_cast<unsigned char>(c == '/' ? '\0' : c); };
    std::sort(found.begin(), found.end(), [&](const Found& a, const Found& b) {
        return std::lexicographical_compare(a.relative.begin(), a.relative.end(), b.relative.begin(), b.relative.end(),
                                            [&](char l, char r) { return key(l) < key(r); });
    });
    // A file that is no link, reached through folders that are none (the
    // walk enters no linked folder), resolves to its folder's resolved path
    // joined with the path below it: inside, when every folder resolved.
    const bool all_resolved = std::all_of(roots.begin(), roots.end(), [](const auto& r) { return r.has_value(); });
    const fs::path base(dir);
    for (const Found& f : found) {
        const std::string path = (base / f.relative).generic_string();
        LocalFile file{slashed(path), slashed(f.relative), seconds_of(f.st), std::nullopt};
        // An id names the file by its "/" path: a name holding "\\" names another one.
        if (all_resolved && !f.link && file.path == path) {
            file.stamp = stamp_of(f.st);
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
