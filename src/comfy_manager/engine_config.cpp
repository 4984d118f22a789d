/*
 * Works out the engine's launch arguments and keeps them, with the GPU profile's settings, in a
 * JSON file in the engine's directory. Arguments typed by the user replace those of the profile;
 * otherwise the profile's list is used. The manager's methods copy the settings they need, run
 * detection and file work through run_blocking, and store the results back on the loop. A failed
 * write is only logged, so the caller still gets a record to work with.
 */
#include "comfy_manager/engine_config.hpp"

#include "comfy_manager/comfy_manager.hpp"
#include "comfy_manager/gpu_profiles.hpp"
#include "comfy_manager/shell_words.hpp"
#include "config/settings.hpp"
#include "core/atomic_write.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "net/loop.hpp"

#include <fstream>
#include <sstream>

namespace velmora::comfy_manager {
namespace {

const Logger log = get_logger("velmora.comfy_mgr");

// A file this size is no configuration record.
constexpr std::uintmax_t MAX_CONFIG_BYTES = 16 << 20;

}  // namespace

// A missing, oversized or unreadable file and JSON that is not an object all give an empty object,
// so the caller needs no error handling.
JsonObject _read_existing_comfy_config(const std::filesystem::path& cfg_path) {
    try {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(cfg_path, ec)) return {};
        if (std::filesystem::file_size(cfg_path, ec) > MAX_CONFIG_BYTES || ec) return {};
        std::ifstream in(cfg_path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        Json value = parse(text.str());
        if (value.is_object()) return std::move(value.get_object());
    } catch (const std::exception&) {
    }
    return {};
}

std::vector<std::string> effective_args_of(const GpuInfo& gpu, const std::string& profile,
                                           const std::string& extra_args) {
    const std::string raw = py_strip(extra_args);
    // Text of blanks alone counts as no arguments and falls through to the profile.
    if (!raw.empty()) return split_shell_words(raw);
    std::vector<std::string> out;
    // Kept in a named variable because the loop below refers into it; a temporary would be gone
    // before the first pass.
    const JsonObject cfg = build_gpu_config(gpu, profile);
    for (const auto& a : cfg.at("extra_args").as_array())
        out.emplace_back(a.as_string());
    return out;
}

JsonObject write_comfy_config(const std::filesystem::path& comfy_dir, const GpuInfo& gpu,
                              const std::string& profile, const std::string& extra_args) {
    JsonObject record = build_gpu_config(gpu, profile);
    JsonArray args;
    for (auto& a : effective_args_of(gpu, profile, extra_args)) args.emplace_back(std::move(a));
    record["extra_args"] = std::move(args);
    record["custom"] = !py_strip(extra_args).empty();
    const std::filesystem::path path = comfy_dir / "velmora_comfy.json";
    // Read before the write, since the file is replaced as a whole. Only an integer nodes_version
    // is carried over; all other old fields give way to the new record.
    const JsonObject previous = _read_existing_comfy_config(path);
    if (const auto it = previous.find("nodes_version");
        it != previous.end() && (it->value().is_int64() || it->value().is_uint64()))
        record["nodes_version"] = it->value();
    // A full disk or missing rights must not stop the caller, which uses the returned record and
    // not the file.
    try {
        std::filesystem::create_directories(comfy_dir);
        JsonWriteOptions opts;
        opts.indent = 2;
        atomic_write_json(path, record, opts);
    } catch (const std::exception& e) {
        log.warning(std::string("[ComfyUI] Не удалось сохранить velmora_comfy.json: ") + e.what());
    }
    return record;
}

std::vector<std::string> ComfyManager::effective_args() const {
    return effective_args_of(gpu ? *gpu : _CPU_FALLBACK, settings.gpu_profile, settings.comfy_extra_args);
}

boost::asio::awaitable<JsonObject> ComfyManager::load_or_create_config() {
    // The worker sees a snapshot and touches no field of the manager.
    const std::optional<GpuInfo> known = gpu;
    const GpuProbe p = probe;
    const std::string profile = settings.gpu_profile;
    const std::string extra = settings.comfy_extra_args;
    const std::filesystem::path dir = comfy_dir();
    auto [detected, record] = co_await net::run_blocking([&] {
        // Detection runs only when no GPU is known yet; the result is handed back so that the
        // field is set on the loop.
        GpuInfo g = known ? *known : detect_gpu(p);
        JsonObject r = write_comfy_config(dir, g, profile, extra);
        return std::pair<GpuInfo, JsonObject>(std::move(g), std::move(r));
    });
    // Checked again after the wait: another call may have set the field meanwhile, and that value
    // is kept.
    if (!gpu) gpu = std::move(detected);
    config = record;
    co_return record;
}

boost::asio::awaitable<void> ComfyManager::apply_extra_args(std::string args_str) {
    // The setting is changed first because load_or_create_config takes its copy of the settings
    // when it starts.
    settings.comfy_extra_args = std::move(args_str);
    co_await load_or_create_config();
}

}  // namespace velmora::comfy_manager
