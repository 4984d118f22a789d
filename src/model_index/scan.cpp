// The folder scan: the engine's listings of its nine model folders, the
// preprocessor weights of the ControlNet node pack and the preprocessor
// repositories of the hub cache, then the detection cache check, detection of
// what is new or changed, and the completion of every record.
#include "model_index/model_index.hpp"

#include "comfy/client/client.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "model_header/model_header.hpp"
#include "model_index/events.hpp"
#include "model_paths/hub_cache.hpp"
#include "net/loop.hpp"
#include "net/timing.hpp"

#include <boost/asio/this_coro.hpp>

#include <sys/stat.h>

#include <cmath>
#include <utility>

namespace velmora::model_index {

namespace fs = std::filesystem;

namespace {

// Matched against lowercased file names, so entries must be lowercase.
constexpr std::string_view PREPROCESSOR_EXTS[] = {".pth", ".pt", ".safetensors", ".onnx",
                                                  ".bin", ".ckpt", ".torchscript"};

// `ok` separates a failed listing from an empty one: with ok and no entries the folder's records
// go, without ok the last scan's are kept.
struct Listing {
    bool ok = false;  // false: the engine's answer failed or was no list
    JsonArray entries;
};

// `folder` is taken by value because the coroutine may outlive the caller's temporary; `out` is a
// reference and must live until the fetch ends. Errors are swallowed, so one failing folder does
// not end the scan.
boost::asio::awaitable<void> fetch_folder(comfy::ComfyClient& comfy, std::string folder, Listing& out) {
    try {
        auto body = co_await comfy.get_json("/api/experiment/models/" + folder);
        if (body.is_array()) {
            out.entries = std::move(body.get_array());
            out.ok = true;
        }
    } catch (const std::exception&) {
    }
}

// A listed name stays inside its directory: not absolute, no ".." part
// ("\" read as "/"), no NUL. Anything else could make a deletion, a move,
// a preview or a hash reach outside the model folders.
bool safe_name(std::string name) {
    if (name.find('\0') != std::string::npos) return false;
    // Works on its own copy; the record keeps the name as the engine spelled it.
    for (auto& c : name)
        if (c == '\\') c = '/';
    // front() needs a non-empty name, which engine_record checks first.
    if (name.front() == '/') return false;
    // Whole parts are compared: "a/../b" is refused, "a..b" is accepted.
    for (const auto& part : py_split(name, "/"))
        if (part == "..") return false;
    return true;
}

// Absent or null gives 0, an unreadable value gives none. engine_record relies on the difference:
// without a pathIndex the entry belongs to the first directory, with an unreadable one it is
// skipped.
std::optional<std::int64_t> to_int(const Json* v) {
    if (!v || v->is_null()) return 0;
    try {
        return py_int(*v);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

double to_double(const Json* v) {
    if (!v || v->is_null()) return 0.0;
    try {
        return py_float(*v);
    } catch (const std::exception&) {
        return 0.0;
    }
}

// The record of one listing entry; none for an entry to skip.
Record engine_record(const std::string& folder, const std::vector<std::string>& dirs, const Json& entry) {
    if (!entry.is_object()) return nullptr;
    const auto& e = entry.get_object();
    const auto* name = e.if_contains("name");
    if (!name || !name->is_string() || name->get_string().empty()) return nullptr;
    const auto index = to_int(e.if_contains("pathIndex"));
    // The index comes from the engine's answer and is checked before it is used on `dirs`.
    if (!index || *index < 0 || std::size_t(*index) >= dirs.size()) return nullptr;
    auto m = std::make_shared<ModelInfo>();
    m->name = std::string(name->get_string());
    if (!safe_name(m->name)) return nullptr;
    m->folder = folder;
    // pathIndex picks the directory, so `dirs` must be in the engine's order: with {"/a", "/b"},
    // index 1 and name "x/y.gguf" the path is "/b/x/y.gguf".
    m->path = (fs::path(dirs[std::size_t(*index)]) / m->name).string();
    m->size = to_int(e.if_contains("size")).value_or(0);
    m->mtime = to_double(e.if_contains("modified"));
    return m;
}

// Size and modification time, links followed; none on any error.
std::optional<std::pair<std::int64_t, double>> stat_file(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    // Nanoseconds become a fraction: 10 s and 500,000,000 ns give 10.5.
    return std::pair{std::int64_t(st.st_size), double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9};
}

Record preprocessor_record(std::string name, std::string path, std::int64_t size, double mtime, std::string arch) {
    auto m = std::make_shared<ModelInfo>();
    m->name = std::move(name);
    m->folder = "preprocessors";
    m->path = std::move(path);
    m->size = size;
    m->mtime = mtime;
    // Kind and arch are set here because _scan passes these records by when it looks for files to
    // detect.
    m->kind = "preprocessor";
    m->arch = std::move(arch);
    return m;
}

// Every file below `dir` (directory links not followed); unreadable
// subfolders are passed over.
template <class F>
void walk_files(const fs::path& dir, F&& on_file) {
    // Errors go into codes, not exceptions: a missing folder simply yields no files.
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code fe;
        if (it->is_regular_file(fe)) on_file(it->path());
    }
}

bool preprocessor_file(const fs::path& p) {
    // The ending is tested in lowercase: "Body.PTH" counts, "body.pth.part" does not.
    const auto lower = py_lower(p.filename().string());
    if (ends_with(lower, ".part")) return false;
    for (auto ext : PREPROCESSOR_EXTS)
        if (ends_with(lower, ext)) return true;
    return false;
}

// The preprocessor weights, then the installed hub repositories.
std::vector<Record> local_records(const JsonObject* folders) {
    std::vector<Record> out;
    std::error_code ec;
    if (const auto pdir = model_paths::preprocessors_dir(folders); pdir && fs::is_directory(*pdir, ec)) {
        walk_files(*pdir, [&](const fs::path& p) {
            if (!preprocessor_file(p)) return;
            const auto st = stat_file(p);
            // A file that vanished since the walk found it is left out.
            if (!st) return;
            // The name is relative to the weights folder and uses "/": "/p/a/b.pth" below "/p"
            // becomes "a/b.pth".
            auto rel = p.lexically_relative(*pdir).generic_string();
            out.push_back(preprocessor_record(rel, p.string(), st->first, st->second, "Preprocessor"));
        });
    }
    for (const auto repo : model_paths::HF_PREPROCESSOR_REPOS) {
        bool installed = false;
        try {
            // A repository that cannot be read counts as not installed, so the scan goes on.
            installed = model_paths::hf_repo_installed(repo);
        } catch (const fs::filesystem_error&) {
        }
        if (!installed) continue;
        const auto repo_dir = model_paths::hf_repo_dir(repo);
        // One record stands for the whole repository, with the summed size and the newest time:
        // files of 100 and 250 bytes with times 10 and 20 give 350 and 20.
        std::int64_t total = 0;
        double latest = 0.0;
        // Snapshot files are links into blobs/: their targets are counted.
        walk_files(repo_dir / "snapshots", [&](const fs::path& p) {
            if (ends_with(p.filename().string(), ".part")) return;
            const auto st = stat_file(p);
            if (!st) return;
            total += st->first;
            latest = std::max(latest, st->second);
        });
        // The path of this record is a directory, unlike that of the other records.
        out.push_back(preprocessor_record("hf/" + std::string(repo), repo_dir.string(), total, latest, "Transformers"));
    }
    return out;
}

bool cache_hit(const Json* entry, const ModelInfo& m) {
    if (!entry || !entry->is_object() || entry->get_object().empty()) return false;
    const auto& e = entry->get_object();
    // An entry with an error is no hit, so a file whose detection failed is tried again at the
    // next scan.
    if (const auto* err = e.if_contains("error"); err && truthy(*err)) return false;
    const auto* v = e.if_contains("v");
    // Raising DETECT_VERSION makes older entries miss, and their files are detected afresh.
    if (!v || !is_number(*v, false) || !py_equal(*v, Json(model_header::DETECT_VERSION))) return false;
    const auto* size = e.if_contains("size");
    if (!size || !is_number(*size, false) || !py_equal(*size, Json(m.size))) return false;
    const auto* mtime = e.if_contains("mtime");
    const double cached = mtime ? as_double(*mtime).value_or(0.0) : 0.0;
    // Times may differ by less than a second: 100.4 against 101.2 is a hit, against 101.6 a miss.
    return std::abs(cached - m.mtime) < 1.0;
}

// A new record instead of the old one, since the scan goes on to change it while the old may still
// be in use. Detection results are not copied; they come from the cache or a new detection.
Record copy_base(const ModelInfo& old) {
    auto m = std::make_shared<ModelInfo>();
    m->name = old.name;
    m->folder = old.folder;
    m->path = old.path;
    m->size = old.size;
    m->mtime = old.mtime;
    return m;
}

}  // namespace

boost::asio::awaitable<void> ModelIndex::refresh() {
    // One scan at a time: a second caller waits here and then runs a scan of its own.
    auto guard = co_await _lock.scoped_lock();
    scanning = true;
    std::exception_ptr failure;
    try {
        co_await _scan();
    } catch (...) {
        // The failure is held back so that `scanning` is reset and `revision` raised either way.
        // The count is broadcast only after a scan that did not throw.
        failure = std::current_exception();
    }
    scanning = false;
    ++revision;
    if (failure) std::rethrow_exception(failure);
    broadcast_count();
}

void ModelIndex::broadcast_count() const {
    std::size_t count = 0;
    {
        std::lock_guard lock(_data_lock);
        count = items.size();
    }
    // Called after the lock is released, so the callback does not run under _data_lock.
    if (broadcast) broadcast(models_event(count));
}

boost::asio::awaitable<void> ModelIndex::_scan() {
    // Offline, the previous records stay as they are and refresh() still ends normally.
    if (!comfy.online()) co_return;
    const auto folders = co_await comfy.folder_paths();
    // Sized in advance because the fetches keep references to its elements; growing the vector
    // would leave them dangling.
    std::vector<Listing> listings(FOLDERS.size());
    std::vector<boost::asio::awaitable<void>> fetches;
    for (std::size_t i = 0; i < FOLDERS.size(); ++i)
        fetches.push_back(fetch_folder(comfy, std::string(FOLDERS[i]), listings[i]));
    co_await net::wait_all(std::move(fetches));

    auto found = co_await net::run_blocking([&] {
        RecordMap out;
        for (std::size_t i = 0; i < FOLDERS.size(); ++i) {
            const std::string folder(FOLDERS[i]);
            if (!listings[i].ok) {
                // A failed listing keeps the folder's records of the last
                // scan, so its presets do not look uninstalled until the next.
                std::lock_guard lock(_data_lock);
                for (const auto& [key, old] : items)
                    if (old->folder == folder) out.put(key, copy_base(*old));
                continue;
            }
            // The listing and these directories go together: pathIndex in an entry is a position
            // in `dirs`.
            const auto dirs = model_paths::folder_dirs(folders.get(), folder);
            for (const auto& entry : listings[i].entries)
                if (auto m = engine_record(folder, dirs, entry)) {
                    const auto key = m->key();
                    out.put(key, std::move(m));
                }
        }
        for (auto& m : local_records(folders.get())) out.put(m->key(), m);
        return out;
    });

    auto todo = co_await net::run_blocking([&] {
        std::lock_guard lock(_data_lock);
        std::vector<Record> out;
        for (const auto& [_, m] : found) {
            if (m->folder == "preprocessors") continue;
            // The cache is keyed by full path, so a moved file misses and is detected again.
            const auto* entry = cache.if_contains(m->path);
            if (cache_hit(entry, *m))
                _apply(*m, entry->get_object());
            else
                out.push_back(m);
        }
        return out;
    });
    if (!todo.empty()) {
        std::vector<std::string> paths;
        for (const auto& m : todo) paths.push_back(m->path);
        // Detection is awaited without _data_lock held, so readers are not blocked for its
        // duration.
        auto results = co_await _detect(std::move(paths));
        std::pair<std::string, std::uint64_t> snapshot;
        co_await net::run_blocking([&] {
            std::lock_guard lock(_data_lock);
            for (const auto& m : todo) {
                const auto it = results.find(m->path);
                if (it != results.end() && !it->second.empty()) {
                    auto record = it->second;
                    // The listing's own size and time are stored, as the next scan compares the
                    // cache entry with exactly these.
                    record["size"] = m->size;
                    record["mtime"] = m->mtime;
                    cache[m->path] = record;
                    _apply(*m, record);
                } else {
                    // Not written to the cache, so the file is tried again at the next scan.
                    _apply(*m, JsonObject{{"error", "not detected"}});
                }
            }
            // Taken under the lock that covered the changes, so it holds all of this scan's
            // results; the file is written after the lock is released.
            snapshot = _cache_snapshot();
        });
        const auto ex = co_await asio::this_coro::executor;
        cache_file_->store_behind(ex, std::move(snapshot.first), snapshot.second);
    }
    co_await net::run_blocking([&] {
        std::lock_guard lock(_data_lock);
        // Runs for cached, newly detected and preprocessor records alike, and before they are
        // published below.
        for (const auto& [_, m] : found) _finish(*m);
    });
    RecordMap previous;
    {
        std::lock_guard lock(_data_lock);
        // Readers see either the old index or the complete new one. Nothing before this line
        // changes `items`, so a scan that throws earlier leaves the last index standing.
        previous = std::exchange(items, std::move(found));
    }
    // The last scan's records are let go of off the loop (a record still
    // held elsewhere lives on).
    co_await net::run_blocking([&previous] { previous = RecordMap(); });
}

}  // namespace velmora::model_index
