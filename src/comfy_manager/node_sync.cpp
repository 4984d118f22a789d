// Node sync: the guard, the system's engine nodes and the node packs, from
// version markers and requirement hashes.
#include "comfy_manager/node_sync.hpp"

#include "comfy_manager/comfy_manager.hpp"
#include "comfy_manager/engine_config.hpp"
#include "core/atomic_write.hpp"
#include "core/file_digest.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/write_all.hpp"
#include "net/loop.hpp"
#include "net/url_codec.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace velmora::comfy_manager {
namespace fs = std::filesystem;
namespace {

const Logger log = get_logger("velmora.comfy_mgr");

// Larger files are no marker and no requirements list of ours.
constexpr std::uintmax_t MAX_SMALL_FILE = 1 << 20;
constexpr std::string_view TORCH_NAMES[] = {"torchvision", "torchaudio", "torch"};
// pip options that fetch from somewhere other than the default index.
constexpr std::string_view ELSEWHERE_OPTIONS[] = {"-i", "--index-url",  "--extra-index-url",
                                                  "-f", "--find-links", "--trusted-host"};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r' || c == '\n';
}

// ^\s*(torch|torchvision|torchaudio)(?:\s*[<>=!~;\[@#]|\s*$), case ignored,
// on a stripped line.
bool is_torch_line(std::string_view line) {
    std::string lower(line);
    // The unsigned char parameter matters, since tolower is undefined for negative char values
    // such as UTF-8 bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const std::string_view name : TORCH_NAMES) {
        if (lower.rfind(name, 0) != 0) continue;
        std::size_t i = name.size();
        while (i < lower.size() && is_blank(lower[i])) ++i;
        // The name must be followed by the end of the line or a specifier character. "torch >= 2"
        // matches, while "torchsde" does not, because 's' follows "torch". "torchvision" likewise
        // fails on the shorter name and matches its own entry, so the order of TORCH_NAMES is
        // irrelevant.
        if (i == lower.size() || std::string_view("<>=!~;[@#").find(lower[i]) != std::string_view::npos)
            return true;
    }
    return false;
}

bool sends_pip_elsewhere(std::string_view line) {
    // The option word ends at a blank or '=', so "--index-url=x" and "--index-url x" both yield
    // "--index-url". When neither occurs, min turns npos into the line length.
    const std::string_view word = line.substr(0, std::min(line.find_first_of(" \t="), line.size()));
    for (const std::string_view option : ELSEWHERE_OPTIONS) {
        if (word == option) return true;
        // A short option glued to its value: "-ihttps://...".
        if (option.size() == 2 && word.size() > 2 && word.rfind(option, 0) == 0) return true;
    }
    return false;
}

// The returned views point into `text`, which must outlive them. A final line without a terminator
// is kept, while a terminator at the very end adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\n' && c != '\r' && c != '\v' && c != '\f') continue;
        out.push_back(text.substr(start, i - start));
        // Skips the '\n' of a "\r\n" pair, so "a\r\nb" gives "a" and "b" without an empty line
        // between them.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

std::string read_small_file(const fs::path& p) {
    std::error_code ec;
    // On failure file_size returns the largest uintmax_t, so the size test already catches it and
    // `ec` carries the cause. The check comes before reading, so an oversized file is never
    // loaded.
    if (fs::file_size(p, ec) > MAX_SMALL_FILE || ec) throw fs::filesystem_error("file too large", p, ec);
    std::ifstream in(p, std::ios::binary);
    if (!in) throw fs::filesystem_error("cannot read", p, std::make_error_code(std::errc::io_error));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A text file that must be UTF-8; anything else is a file error.
std::string read_utf8_file(const fs::path& p) {
    std::string text = read_small_file(p);
    if (!valid_utf8(text))
        throw fs::filesystem_error("not UTF-8", p, std::make_error_code(std::errc::illegal_byte_sequence));
    return text;
}

// The defaults mean "no known version, no known hash", which is also what an unreadable marker
// amounts to.
struct Marker {
    std::int64_t nodes_version = 0;
    std::string req_sha256;
};

// Does not throw for a missing, oversized or malformed file: the fields keep their defaults or
// whatever was read before the error. The pack then looks outdated instead of stopping the sync.
Marker read_marker(const fs::path& marker) {
    Marker m;
    try {
        const Json value = parse(read_small_file(marker));
        if (!value.is_object()) return m;
        const JsonObject& o = value.get_object();
        if (const Json* v = o.if_contains("nodes_version"); v && v->is_int64())
            m.nodes_version = v->get_int64();
        if (const Json* h = o.if_contains("req_sha256")) {
            // Null, false, zero and the empty string count as no hash. Other non-string values are
            // kept as their JSON text, so the number 5 becomes "5".
            const bool empty = h->is_null() || (h->is_bool() && !h->get_bool()) ||
                               (h->is_number() && h->to_number<double>() == 0.0) ||
                               (h->is_string() && h->get_string().empty());
            if (!empty) m.req_sha256 = h->is_string() ? std::string(h->get_string()) : dumps(*h);
        }
    } catch (const std::exception&) {
    }
    return m;
}

int stored_nodes_version(const JsonObject& cfg) {
    const Json* v = cfg.if_contains("nodes_version");
    // The clamp keeps the narrowing to int in range. A missing or non-integer version counts as 0.
    return v && v->is_int64() ? static_cast<int>(std::clamp<std::int64_t>(v->get_int64(), -1, 1 << 30)) : 0;
}

void copy_keeping_times(const fs::path& src, const fs::path& dst) {
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
    fs::permissions(dst, fs::status(src).permissions());
    // The time is set last, because writing the contents gives the destination a fresh
    // modification time.
    fs::last_write_time(dst, fs::last_write_time(src));
}

// Copies the tree `src` into `dst` (existing folders allowed), files with
// their times and permission bits, links as links.
void copy_tree(const fs::path& src, const fs::path& dst) {
    fs::create_directories(dst);
    for (auto it = fs::recursive_directory_iterator(src); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path target = dst / fs::relative(it->path(), src);
        // Links are tested first because is_directory and is_regular_file follow them, and a
        // linked folder would otherwise be taken for a real one. copy_symlink fails on an existing
        // target, so the caller removes the old tree before copying.
        if (it->is_symlink())
            fs::copy_symlink(it->path(), target);
        else if (it->is_directory())
            fs::create_directories(target);
        else if (it->is_regular_file())
            copy_keeping_times(it->path(), target);
    }
}

std::string step_prefix(int step, int total) {
    if (total <= 0) return "";
    return "Загружено " + std::to_string(step) + " из " + std::to_string(total) + " · ";
}

std::vector<std::string> pip_install_args(const std::string& py, const fs::path& req) {
    return {py, "-m", "pip", "install", "-q", "--disable-pip-version-check", "-r", req.string()};
}

// Deletes the filtered file however the install ends.
struct RemoveOnExit {
    fs::path path;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~RemoveOnExit() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

}  // namespace

std::vector<std::string> filtered_requirement_lines(std::string_view text) {
    // This copy must live through the loop, since split_lines returns views into it. The kept
    // lines are strings of their own and may outlive it.
    const std::string clean = net::utf8_replace_invalid(text);
    std::vector<std::string> kept;
    for (const std::string_view raw : split_lines(clean)) {
        const std::string line = py_strip(raw);
        // Torch lines are dropped here without a log entry, so pip is not asked for them by the
        // pack's list.
        if (line.empty() || line.front() == '#' || is_torch_line(line)) continue;
        if (sends_pip_elsewhere(line)) {
            log.warning("[ComfyUI] Строка requirements пропущена (другой источник пакетов): " + line);
            continue;
        }
        kept.push_back(line);
    }
    return kept;
}

// No kept line gives nullopt instead of an empty file, which lets the caller skip pip entirely. On
// success the caller owns the file and must delete it; sync_velmora_nodes does so through
// RemoveOnExit.
std::optional<fs::path> _filter_torch_requirements(const fs::path& req_path) {
    const std::vector<std::string> kept = filtered_requirement_lines(read_small_file(req_path));
    if (kept.empty()) return std::nullopt;
    std::string body;
    for (const auto& line : kept) body += line + "\n";
    std::string name = (fs::temp_directory_path() / "velmora_req_XXXXXX.txt").string();
    // The 4 is the length of ".txt". mkstemps replaces the six X characters in place, so `name`
    // holds the real path afterwards, and it creates the file under a name not yet in use.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) throw fs::filesystem_error("mkstemps", name, std::error_code(errno, std::generic_category()));
    // A failed write closes and unlinks the file before throwing, because the caller never learns
    // its path.
    if (const std::error_code ec = write_all(fd, body)) {
        ::close(fd);
        ::unlink(name.c_str());
        throw fs::filesystem_error("write", name, ec);
    }
    // close can report a delayed write error, so its result counts as part of the write. errno is
    // saved before unlink can overwrite it.
    if (::close(fd) != 0) {
        const std::error_code ec(errno, std::generic_category());
        ::unlink(name.c_str());
        throw fs::filesystem_error("close", name, ec);
    }
    return fs::path(name);
}

// For "velmora_text_stream" the first line reads "from .velmora_text_stream import ...". It relies
// on the module being copied into a package folder of the same name, as sync_velmora_nodes does.
std::string node_init_content(std::string_view k) {
    return "from ." + std::string(k) +
           " import NODE_CLASS_MAPPINGS, NODE_DISPLAY_NAME_MAPPINGS\n"
           "__all__ = ['NODE_CLASS_MAPPINGS', 'NODE_DISPLAY_NAME_MAPPINGS']\n";
}

void ComfyManager::_ensure_guard_node() {
    try {
        const fs::path guard_dir = comfy_dir() / "ComfyUI" / "custom_nodes" / "velmora_guard";
        fs::create_directories(guard_dir);
        const fs::path target = guard_dir / "__init__.py";
        std::error_code ec;
        // An identical file is left untouched, so repeated starts do not rewrite it.
        if (fs::is_regular_file(target, ec) && read_small_file(target) == _VELMORA_GUARD_NODE) return;
        atomic_write_bytes(target, _VELMORA_GUARD_NODE);
    } catch (const std::exception& e) {
        log.warning(std::string("[ComfyUI] Could not install velmora_guard node: ") + e.what());
    }
}

// Runs in a fixed order: guard, single-file nodes, packs, then the version in the configuration
// file. That version is written last because it tells the next start that the packs are up to
// date.
boost::asio::awaitable<void> ComfyManager::sync_velmora_nodes() {
    const fs::path custom_nodes = comfy_dir() / "ComfyUI" / "custom_nodes";
    fs::create_directories(custom_nodes);
    // Read once before any copying; both the upgrade decision and the final version write use this
    // value.
    const int stored = stored_nodes_version(_read_existing_comfy_config(comfy_dir() / "velmora_comfy.json"));
    const bool needs_node_upgrade = stored < NODES_VERSION;
    _ensure_guard_node();

    // These three names come first, then the other modules of the folder in sorted order, without
    // duplicates. A listed name whose .py source is absent is skipped in the loop below.
    std::vector<std::string> names{"velmora_krea_steer", "velmora_krea_control", "velmora_text_stream"};
    std::error_code ec;
    if (fs::is_directory(comfy_nodes_dir, ec)) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(comfy_nodes_dir, ec))
            if (entry.path().extension() == ".py") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            const std::string stem = f.stem().string();
            if (stem != "__init__" && std::find(names.begin(), names.end(), stem) == names.end())
                names.push_back(stem);
        }
    }
    for (const auto& k : names) {
        const fs::path src = comfy_nodes_dir / (k + ".py");
        if (!fs::is_regular_file(src, ec)) continue;
        const fs::path dst = custom_nodes / k;
        // Python by default checks cached bytecode by the source's time and size. The copy below
        // keeps the source's time, so on an upgrade the old cache is dropped rather than left to
        // that comparison.
        if (needs_node_upgrade && fs::is_directory(dst / "__pycache__", ec)) {
            const fs::path cache = dst / "__pycache__";
            co_await net::run_blocking([&cache] {
                std::error_code ignored;
                fs::remove_all(cache, ignored);
            });
        }
        fs::create_directories(dst);
        copy_keeping_times(src, dst / (k + ".py"));
        const fs::path init = dst / "__init__.py";
        const std::string head = node_init_content(k);
        // The package head is written only when it is missing or differs from the generated text.
        if (!fs::is_regular_file(init, ec) || read_utf8_file(init) != head) atomic_write_bytes(init, head);
    }

    const std::string py = python_exe().string();
    bool installed_any = false;
    bool all_packs_ok = true;
    for (const NodePack& pack : REQUIRED_NODE_PACKS) {
        const std::string name(pack.name);
        const fs::path src_dir = bundled_nodes_dir / name;
        const fs::path dest = custom_nodes / name;
        const fs::path marker = dest / ".velmora_installed";
        const std::string prefix = step_prefix(setup_step, setup_total);
        const bool had_marker = fs::is_regular_file(marker, ec);
        // Must be read before the copy below, because replacing the pack's folder removes the old
        // marker with it.
        const Marker old = had_marker ? read_marker(marker) : Marker{};
        const bool src_present = fs::is_directory(src_dir, ec);
        // A missing folder is always due. Otherwise the stored version and the pack's own marker
        // must both be behind: if an earlier run upgraded this pack but another one failed, the
        // stored version is still old, yet this pack's current marker spares it a second copy.
        const bool pack_needs_upgrade =
            !fs::exists(dest, ec) || (needs_node_upgrade && src_present && old.nodes_version < NODES_VERSION);
        if (pack_needs_upgrade && src_present) {
            log.info("[ComfyUI] Синхронизирую встроенный компонент " + name +
                     " (nodes_version=" + std::to_string(NODES_VERSION) + ")...");
            co_await _set_state(EngineState::configuring, prefix + "Настройка компонентов…", progress);
            co_await net::run_blocking([&dest, &src_dir] {
                // The old tree is deleted first, so files dropped from the bundled pack do not
                // linger in the engine's folder.
                if (fs::exists(dest)) fs::remove_all(dest);
                copy_tree(src_dir, dest);
            });
        }
        // Still absent means there was no bundled source to copy, so the pack is passed over
        // without counting as failed.
        if (!fs::exists(dest, ec)) continue;
        // An existing marker with no upgrade due means the pack is finished, so a normal start
        // does no hashing and no pip run for it.
        if (fs::is_regular_file(marker, ec) && !pack_needs_upgrade) continue;

        const fs::path req = dest / "requirements.txt";
        const bool has_req = fs::is_regular_file(req, ec);
        const std::string req_hash = has_req ? sha256_file(req) : "";
        const bool marker_now = fs::is_regular_file(marker, ec);
        // pip needs a requirements file and the engine's Python. Given both, it runs when there is
        // no marker, when the hash has changed or when no earlier hash is known.
        const bool need_pip = has_req && fs::is_regular_file(python_exe(), ec) &&
                              (!marker_now || req_hash != old.req_sha256 || old.req_sha256.empty());
        bool pip_ok = true;
        if (need_pip) {
            const std::optional<fs::path> filtered_req =
                co_await net::run_blocking([&req] { return _filter_torch_requirements(req); });
            // No filtered file means the list held nothing to install; pip_ok stays true and the
            // marker is still written.
            if (filtered_req) {
                // Lives until the end of this block, so the file exists for the whole awaited pip
                // run and is deleted afterwards.
                const RemoveOnExit cleanup{*filtered_req};
                co_await _set_state(EngineState::configuring, prefix + "Настройка компонентов…", progress);
                std::vector<std::string> pip = pip_install_args(py, *filtered_req);
                const CommandResult result = co_await _run_cmd(std::move(pip));
                const int code = result.first;
                const std::string& output = result.second;
                if (code != 0) {
                    pip_ok = false;
                    all_packs_ok = false;
                    log.warning("[ComfyUI] pip install для " + name + " завершился с кодом " +
                                std::to_string(code) + ": " + tail_chars(output, 300));
                }
            }
        }
        if (!pip_ok) {
            // Without a marker the pack is tried again on the next start. The loop goes on, so one
            // failed pack does not hold up the others.
            fs::remove(marker);
            continue;
        }
        JsonObject record;
        record["nodes_version"] = NODES_VERSION;
        record["req_sha256"] = req_hash;
        // Written only after pip has succeeded or was not needed, so an interrupted run leaves no
        // new marker. The hash is of the unfiltered file, the same one that is compared on a later
        // run.
        atomic_write_json(marker, record, JsonWriteOptions{false, 2, std::nullopt, FileAccess::shared});
        installed_any = true;
        if (setup_total > 0) {
            ++setup_step;
            co_await _set_state(EngineState::configuring,
                                step_prefix(setup_step, setup_total) + "Настройка компонентов…",
                                std::min(1.0, static_cast<double>(setup_step) / setup_total));
        }
    }

    // After a failed pack the old version stays, so the next start still sees an upgrade as due.
    // The test is != rather than <, so a stored version above NODES_VERSION is also replaced,
    // although it triggers no upgrade.
    if (all_packs_ok && stored != NODES_VERSION) {
        try {
            // Read again instead of reusing the earlier contents, so changes made to the file
            // during the awaited steps are kept.
            JsonObject cfg = _read_existing_comfy_config(comfy_dir() / "velmora_comfy.json");
            cfg["nodes_version"] = NODES_VERSION;
            fs::create_directories(comfy_dir());
            atomic_write_json(comfy_dir() / "velmora_comfy.json", cfg,
                              JsonWriteOptions{false, 2, std::nullopt, FileAccess::shared});
            // An empty in-memory configuration is left empty; adding this single key would make it
            // look loaded.
            if (!config.empty()) config["nodes_version"] = NODES_VERSION;
        } catch (const std::exception& e) {
            log.warning(std::string("[ComfyUI] Не удалось обновить nodes_version в velmora_comfy.json: ") +
                        e.what());
        }
    }
    if (installed_any) _emit_event("setup", "Компоненты движка настроены");
}

}  // namespace velmora::comfy_manager
