// The workflow registry: lists the workflows a person can run (one per ready
// built-in preset, those saved in the engine, JSON files below the workflow
// folders), loads any one of them as an analysed Workflow, and caches each
// analysis under a stamp of its source. It also tells which model files the
// engine can load and which of them serve a built-in preset.
//
// Loop-only: every member runs on the event loop; the folder walk, path
// checks and file reads go to the worker pool. No lock: two overlapping
// get() calls for one id may both analyse, and the later store wins.
#pragma once

#include "catalog/edit_mode.hpp"
#include "catalog/records.hpp"
#include "core/json.hpp"
#include "net/asio.hpp"
#include "workflows/registry/index_view.hpp"
#include "workflows/registry/workflow.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::comfy {
class ComfyClient;
}
namespace velmora::config {
struct Settings;
}

namespace velmora::workflows {

// Kind ("controlnet", "model_patches", "loras", "text_encoders", "vae",
// "checkpoints", "unets", "main") to the file names the engine's loaders offer.
using Installed = catalog::InstalledMap;

// What a built-in preset has installed.
struct PresetState {
    std::vector<std::string> mains;  // usable main files, best first
    std::optional<std::string> te;   // "" for a checkpoint preset; none when missing
    std::optional<std::string> vae;  // likewise
    bool ready = false;

    // {"mains", "te", "vae", "ready"}, none as null.
    JsonObject to_json() const;
};

class WorkflowRegistry {
public:
    // `settings` is read afresh at every call; `index` may be null.
    WorkflowRegistry(comfy::ComfyClient& comfy, const config::Settings& settings,
                     const ModelIndexView* index = nullptr);

    // Built-in entries first, then engine and local entries sorted by name.
    asio::awaitable<JsonArray> list();
    // The analysed workflow. WorkflowMissing / WorkflowInvalid as documented
    // in workflow.hpp; engine failures pass through unchanged.
    asio::awaitable<WorkflowPtr> get(std::string wf_id);
    void invalidate() { _cache.clear(); }

    // Blocking: whether a local path may be read (see is_allowed_path).
    bool _is_allowed(const std::filesystem::path& f) const;
    // Local workflow id -> the stamp its file had when listed (none: it may not be read).
    using LocalStamps = std::unordered_map<std::string, std::optional<std::string>>;
    // Fills "kind", "ready", "missing_nodes" and "has_prompt" of each entry
    // from get(); a local entry in `stamps` is taken at that stamp, its file
    // read only when its cached analysis is older.
    asio::awaitable<void> _annotate(JsonArray& items, const LocalStamps* stamps = nullptr);

    // --- installed files and built-in presets -----------------------------
    asio::awaitable<Installed> _installed();
    // The engine name of the first catalog file installed in any subfolder
    // and letter case; none when none is.
    static std::optional<std::string> _pick(const catalog::Seq<catalog::File>& files,
                                            const catalog::NameSet& installed);
    // `installed` null or empty: read here.
    asio::awaitable<PresetState> preset_state(const catalog::Preset& preset, const Installed* installed = nullptr);
    asio::awaitable<JsonArray> builtin_list();
    asio::awaitable<WorkflowPtr> _builtin(const std::string& wf_id, const std::string& pid);

    comfy::ComfyClient& comfy;
    const config::Settings& settings;
    const ModelIndexView* index;

private:
    // The cached analysis of `wf_id` when its source's `stamp` (with the
    // catalogue's size) is unchanged; else analysed afresh from `raw`, or,
    // when null, from local file `rest` read now, and cached.
    asio::awaitable<WorkflowPtr> _analysed(const std::string& wf_id, const std::string& rest, std::string stamp,
                                           const Json* raw);

    // Workflow id -> (stamp, record).
    std::unordered_map<std::string, std::pair<std::string, WorkflowPtr>> _cache;
};

}  // namespace velmora::workflows
