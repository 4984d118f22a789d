// The nine starter model files of a first managed start and the marker that
// ends the step for good.
#include "comfy_manager/starter_models.hpp"

#include "comfy_manager/comfy_manager.hpp"
#include "comfy_manager/errors.hpp"
#include "config/settings.hpp"
#include "core/file_digest.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "net/loop.hpp"

#include <fstream>

namespace velmora::comfy_manager {
namespace fs = std::filesystem;

namespace {

const Logger log = get_logger("velmora.comfy_mgr");

// A model file of the user's own must be larger than this to count, so a small placeholder does
// not end the starter step.
constexpr std::uintmax_t MODEL_FILE_BYTES = 1000000;
// Bounds the directory walk in holds_own_model; skipped entries count towards it too.
constexpr std::size_t MAX_FOLDER_ENTRIES = 100000;

// The size must be strictly above min_bytes, and a path that is missing, is a folder or cannot be
// read gives false instead of an exception.
bool larger_file(const fs::path& p, std::uintmax_t min_bytes) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return false;
    const auto size = fs::file_size(p, ec);
    return !ec && size > min_bytes;
}

// Tests size and name only, not the checksum. One alias above the size limit is enough, so another
// build of the same model spares the download.
bool present(const fs::path& models_root, const StarterModel& m) {
    if (larger_file(models_root / m.folder / m.filename, m.min_bytes)) return true;
    for (const auto& alias : m.aliases)
        if (larger_file(models_root / m.folder / alias, m.min_bytes)) return true;
    return false;
}

// The names the starter models themselves are stored under.
bool is_starter_name(const std::vector<StarterModel>& models, const std::string& folder, const std::string& name) {
    // The folder must match as well: a starter file name found in a different folder counts as the
    // user's own file.
    for (const auto& m : models) {
        if (m.folder != folder) continue;
        if (m.filename == name) return true;
        for (const auto& a : m.aliases)
            if (a == name) return true;
    }
    return false;
}

// Like holds_model, not counting the starter models' own files: a first run
// that stored one of them and then failed still fetches the rest.
bool holds_own_model(const fs::path& models_root, const std::string& folder, const std::vector<StarterModel>& models) {
    std::error_code ec;
    std::size_t seen = 0;
    // A missing or unreadable folder sets ec and ends the loop, which gives false. Only the
    // folder's direct entries are seen, not those in subfolders.
    for (fs::directory_iterator it(models_root / folder, ec), end; !ec && it != end && seen < MAX_FOLDER_ENTRIES;
         it.increment(ec), ++seen) {
        if (is_starter_name(models, folder, it->path().filename().string())) continue;
        // Lower-cased so that "Model.SafeTensors" matches too.
        const std::string ext = py_lower(it->path().extension().string());
        if ((ext == ".safetensors" || ext == ".ckpt" || ext == ".gguf") && larger_file(it->path(), MODEL_FILE_BYTES))
            return true;
    }
    return false;
}

}  // namespace

// Builds the records anew on each call from the hub address, the owners and the pins in s. The
// order is also the order of names in the marker and, for a fresh engine, of the downloads.
std::vector<StarterModel> starter_models_of(const EngineSources& s) {
    const auto url = [&s](const std::string& repo, const std::string& path) {
        return s.hub_base + "/" + repo + "/resolve/main/" + path;
    };
    // A name that is not listed gives an empty pin, which ensure_starter_models takes as "no
    // digest to compare".
    const auto pin = [&s](const std::string& name) {
        const auto it = s.starter_sha256.find(name);
        return it != s.starter_sha256.end() ? it->second : std::string();
    };
    const std::string krea = "Comfy-Org/Krea-2";
    const std::string embeddings = s.embeddings_owner + "/Embedding_SD1.5";
    // The values follow the member order of StarterModel, so a member added in its middle shifts
    // them all. The stored name may differ from the hub's: the LCM LoRA is
    // pytorch_lora_weights.safetensors there. The two embeddings lower min_bytes to 1000, because
    // the default of 1000000 would make such small files look absent.
    return {
        {"Krea 2 Turbo (INT8)", "diffusion_models", "krea2_turbo_int8_convrot.safetensors",
         url(krea, "diffusion_models/krea2_turbo_int8_convrot.safetensors"),
         {"krea2_turbo_fp8_scaled.safetensors", "krea2_turbo_bf16.safetensors"}},
        {"Krea 2 Text Encoder (Qwen3-VL 4B)", "text_encoders", "qwen3vl_4b_fp8_scaled.safetensors",
         url(krea, "text_encoders/qwen3vl_4b_fp8_scaled.safetensors"),
         {"qwen3vl_4b_int8_convrot.safetensors", "qwen3vl_4b_bf16.safetensors"}},
        {"Krea 2 VAE", "vae", "qwen_image_vae.safetensors", url(krea, "vae/qwen_image_vae.safetensors"),
         {"Qwen Image VAE.safetensors"}},
        {"Krea 2 Style Reference LoRA", "loras", "krea2_style_reference.safetensors",
         url(s.style_lora_owner + "/krea2_turbo_style_reference", "krea2_style_reference.safetensors"),
         {"Krea-2 Style Reference LoRA.safetensors"}},
        {"AI-кисть", "checkpoints", "v1-5-pruned-emaonly.safetensors",
         url("stable-diffusion-v1-5/stable-diffusion-v1-5", "v1-5-pruned-emaonly.safetensors"), {}},
        {"Hyper-SD 2-step (AI-кисть)", "loras", "Hyper-SD15-2steps-lora.safetensors",
         url("ByteDance/Hyper-SD", "Hyper-SD15-2steps-lora.safetensors"), {}},
        {"LCM LoRA (AI-кисть)", "loras", "lcm-lora-sdv1-5.safetensors",
         url("latent-consistency/lcm-lora-sdv1-5", "pytorch_lora_weights.safetensors"), {}},
        {"Позитивный эмбеддинг (epiCRealism)", "embeddings", "epiCRealism.pt", url(embeddings, "epiCRealism.pt"), {},
         1000, pin("epiCRealism.pt")},
        {"Позитивный эмбеддинг (paintmagic)", "embeddings", "style-paintmagic.pt",
         url(embeddings, "style-paintmagic.pt"), {}, 1000, pin("style-paintmagic.pt")},
    };
}

// Failures end as a warning here, so callers go on whether or not the marker was written. The
// checks in this file ask only whether the marker exists; its contents do not affect them.
void ComfyManager::_write_starter_models_marker() {
    try {
        const fs::path data = settings.data_dir();
        fs::create_directories(data);
        JsonObject marker;
        marker["version"] = 1;
        marker["comfy_tag"] = COMFY_TAG;
        marker["comfy_commit"] = COMFY_COMMIT;
        JsonArray names;
        for (const auto& m : starter_models_of(sources)) names.emplace_back(m.filename);
        marker["models"] = std::move(names);
        DumpOptions opts;
        opts.indent = 2;
        opts.ensure_ascii = false;
        std::ofstream out(data / ".starter_models_done", std::ios::binary | std::ios::trunc);
        out << dumps(marker, opts);
        // Closing flushes the buffer, so a write error that appears only then still shows in the
        // stream test below.
        out.close();
        if (!out) throw std::runtime_error("write failed: " + (data / ".starter_models_done").string());
    } catch (const std::exception& e) {
        log.warning(std::string("[ComfyUI] Не удалось записать маркер .starter_models_done: ") + e.what());
    }
}

// Decides what is still to be fetched, cheapest test first: the marker, a fresh engine, the models
// folder, the user's own models, then each starter file. It also writes the marker when it finds
// that nothing will be needed, so a call can change the disk.
std::vector<StarterModel> ComfyManager::_missing_starter_models(bool fresh_comfy) {
    std::error_code ec;
    if (fs::exists(settings.data_dir() / ".starter_models_done", ec)) return {};
    const std::vector<StarterModel> all = starter_models_of(sources);
    // A fresh engine gets the full list without a look at the disk; ensure_starter_models tests
    // each file again before fetching it.
    if (fresh_comfy) return all;
    const fs::path root = comfy_dir() / "ComfyUI" / "models";
    // No marker is written here, so a later call decides again once the folder exists.
    if (!fs::is_directory(root, ec)) return {};
    // Only main model folders are searched: a LoRA or VAE of the user's own does not end the step.
    for (const char* folder : {"checkpoints", "diffusion_models"})
        if (holds_own_model(root, folder, all)) {
            _write_starter_models_marker();
            return {};
        }
    std::vector<StarterModel> missing;
    for (const auto& m : all)
        if (!present(root, m)) missing.push_back(m);
    if (missing.empty()) _write_starter_models_marker();
    return missing;
}

// Fetches the absent starter files one after another and writes the marker last. The marker
// overrides even a list passed in; without a list, _missing_starter_models chooses the candidates.
// An exception from a download or a digest mismatch leaves before the marker, so the next call
// takes up the rest and skips what present() finds.
boost::asio::awaitable<void> ComfyManager::ensure_starter_models(
    std::optional<std::vector<StarterModel>> starter_models) {
    std::error_code ec;
    if (fs::exists(settings.data_dir() / ".starter_models_done", ec)) co_return;
    const fs::path root = comfy_dir() / "ComfyUI" / "models";
    if (!fs::is_directory(root, ec)) co_return;
    const std::vector<StarterModel> candidates = starter_models ? *starter_models : _missing_starter_models(false);
    std::vector<StarterModel> to_fetch;
    for (const auto& m : candidates) {
        if (present(root, m)) {
            // A file already there moves the shared counter just as a finished download does. A
            // setup_total of 0 means no counting, so the step stays untouched.
            if (setup_total > 0) ++setup_step;
        } else {
            to_fetch.push_back(m);
        }
    }
    const std::size_t n = to_fetch.size();
    if (n > 0) {
        _emit_event("setup", "Загрузка базовых моделей (Krea 2 + AI-кисть): " + std::to_string(n) + " файлов…");
        for (std::size_t i = 0; i < n; ++i) {
            const StarterModel& m = to_fetch[i];
            const fs::path dest = root / m.folder / m.filename;
            log.info("[ComfyUI] " + m.label + " -> " + dest.string());
            std::string prefix;
            double prog = 0;
            if (setup_total > 0) {
                prefix = "Загружено " + std::to_string(setup_step) + " из " + std::to_string(setup_total) + " · ";
                // The cast keeps the fraction: with 3 of 9 steps done this gives 0.33, where
                // whole-number division would give 0.
                prog = double(setup_step) / setup_total;
            }
            co_await _set_state(EngineState::downloading, prefix + m.label + "…", prog);
            co_await _download_file(m.url, dest, m.label);
            if (!m.sha256.empty()) {
                // A pickled file runs code when loaded: only the pinned one stays.
                const std::string digest = co_await net::run_blocking([&dest] { return sha256_file(dest); });
                // A plain text comparison, so the pin must use the same letter case as the output
                // of sha256_file.
                if (digest != m.sha256) {
                    // Removed before the throw, because present() goes by size and would accept
                    // the file on the next run. A failed removal is ignored so that the caller
                    // gets the checksum error.
                    fs::remove(dest, ec);
                    throw ComfyManagerError("Файл «" + m.label + "» не совпал с контрольной суммой");
                }
            }
            _emit_event("setup", "Установлена модель: " + m.label);
            if (setup_total > 0) {
                // Raised before the state is set, so the text and the progress already include
                // this file. The cap at 1.0 below covers a step count that runs past setup_total.
                ++setup_step;
                co_await _set_state(EngineState::downloading,
                                    "Загружено " + std::to_string(setup_step) + " из " +
                                        std::to_string(setup_total) + " · " +
                                        (i + 1 < n ? std::string("Подготовка следующей загрузки…") : m.label),
                                    std::min(1.0, double(setup_step) / setup_total));
            }
        }
    }
    // Also reached when there was nothing to fetch, which ends the step for later starts.
    _write_starter_models_marker();
}

}  // namespace velmora::comfy_manager
