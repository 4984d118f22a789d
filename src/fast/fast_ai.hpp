// The fast-mode service: its settings and their file fast.json, the records
// of the running (or last) model installation, the live brush's sequencing
// and the two prompt hooks start-up replaces. Loop-only: every member runs on
// the event loop; picture packing and other blocking work go to the worker
// pool.
#pragma once

#include "config/hub_url.hpp"
#include "core/json.hpp"
#include "downloads/disk_space.hpp"
#include "downloads/download.hpp"
#include "fast/graphs.hpp"
#include "fast/model_set.hpp"
#include "image/image_decode.hpp"
#include "net/async_sync.hpp"
#include "net/broadcast.hpp"
#include "net/refusal.hpp"
#include "net/task.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace velmora::comfy {
class ComfyClient;
}
namespace velmora::net {
class HttpClient;
}

namespace velmora::fast {

namespace asio = boost::asio;

VELMORA_REFUSAL(
    MODEL_NOT_INSTALLED, 409,
    "Fast mode's model is not installed: <the file's name>. Press Install in the Fast mode panel.");
VELMORA_REFUSAL(
    LORA_NOT_INSTALLED, 409,
    "Fast mode's LoRA is not installed: <the file's name>. Press Install in the Fast mode panel.");

// A refusal of fast mode (a needed model is not installed, MODEL_NOT_INSTALLED
// or LORA_NOT_INSTALLED) with the file it names; the routes that run graphs
// answer it.
class FastError : public std::runtime_error {
public:
    FastError(const net::Refusal& refusal, std::string file)
        : std::runtime_error(refusal.text({file})), refusal_(refusal), file_(std::move(file)) {}
    const net::Refusal& refusal() const { return refusal_; }
    const std::string& file() const { return file_; }

private:
    const net::Refusal& refusal_;
    std::string file_;
};

// The user's choices. The settings route takes only values that meet
// settings_schema(), and a stored value that does not is read as its default.
struct FastSettings {
    Json preset = "hyper";
    Json checkpoint = nullptr;
    Json style_lora = nullptr;
    Json style_strength = 0.8;

    // The four fields under their names, in field order.
    JsonObject to_json() const;
};

// One file of the running (or last) installation.
struct Download {
    std::string key;
    std::string name;
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::optional<std::string> error;
    std::optional<downloads::FailureKind> failure;  // set with error
    bool finished = false;

    JsonObject to_json() const;
};

// What the engine offers: its checkpoint, LoRA and VAE choices.
struct Options {
    std::vector<std::string> checkpoints;
    std::vector<std::string> loras;
    std::vector<std::string> vae;
};

// The five parts a fast-mode graph loads.
struct Resolution {
    const Preset* preset = nullptr;
    std::string ckpt;
    std::optional<std::string> lora_name;
    ExtraLora extra_lora;
    bool taesd = false;
};

// One run of an idea plan.
struct IdeaRun {
    Json graph;
    std::int64_t seed = 0;
};

struct IdeaPlan {
    std::vector<IdeaRun> runs;
    int width = 0;
    int height = 0;
    std::string preset;  // the preset's display name
    double denoise = 1.0;
};

// A brush picture or mask: the bytes of a picture file, or decoded pixels.
using Picture = std::variant<std::string, image::Image>;

struct FastAIOptions {
    // The model hub the installation downloads from (scheme and host): the
    // one every download of the studio takes.
    std::string hub = config::hf_base_url();
    // Longest wait for more bytes of a model download.
    std::chrono::seconds stall_timeout{120};
    int max_redirects = 10;
    // Free bytes of the volume holding a folder.
    downloads::FreeSpaceFn free_space = downloads::statvfs_free_space;
};

class FastAI {
public:
    using BroadcastFn = net::BroadcastFn;

    // Reads `settings_file` once when it is a regular file holding a JSON
    // object; anything else leaves the defaults.
    // `loop` runs the installation task.
    FastAI(comfy::ComfyClient& comfy, net::HttpClient& http, asio::any_io_executor loop,
           BroadcastFn broadcast, std::optional<std::filesystem::path> settings_file = std::nullopt,
           FastAIOptions options = {});
    FastAI(const FastAI&) = delete;
    FastAI& operator=(const FastAI&) = delete;

    // Writes fast.json (indent 2) on the worker pool; the settings in memory
    // stand even when the write fails (the error reaches the caller).
    asio::awaitable<void> save();
    // Takes each of the four settings that `patch` holds, as it is, then
    // saves; other keys are ignored, and an empty patch still saves.
    asio::awaitable<void> update_settings(const JsonObject& patch);
    asio::awaitable<Options> _options();
    // The first entry naming the file `name` (its last path part, backslashes
    // read as slashes, compared in Unicode lower case), unchanged.
    static std::optional<std::string> _has(const std::vector<std::string>& options, const std::string& name);

    // The record GET /api/fast answers.
    asio::awaitable<JsonObject> status();
    // Throws FastError with the user's message when a needed model
    // is not installed.
    asio::awaitable<Resolution> _resolve();

    // Starts the installation of `preset_id`'s missing files unless one runs.
    void install(std::string preset_id);
    asio::awaitable<void> _install(std::string preset_id);
    asio::awaitable<void> _download(const ModelFile& f, std::filesystem::path dest, Download& dl);
    void _publish(bool final = false);

    asio::awaitable<IdeaPlan> idea_plan(std::string prompt, std::string negative, std::int64_t width,
                                        std::int64_t height, std::int64_t count = 4, double denoise = 1.0,
                                        std::optional<std::string> image = std::nullopt);
    // Seconds the warm-up sketch took.
    asio::awaitable<double> warmup();
    // The result picture; none when a newer frame superseded this one or the
    // run gave no picture.
    asio::awaitable<std::optional<std::string>> live(Picture image, Picture mask, std::string prompt,
                                                     double strength, std::int64_t seed);

    comfy::ComfyClient& comfy;
    net::HttpClient& http;
    asio::any_io_executor loop;
    BroadcastFn broadcast;
    FastSettings settings;
    std::optional<std::filesystem::path> _file;
    std::vector<Download> downloads;  // in file order, unique keys
    std::function<std::string()> negative_extra = [] { return std::string(); };
    std::function<std::string()> positive_extra = [] { return std::string(); };
    net::Task _dl_task;
    net::AsyncMutex _live_lock;
    std::uint64_t _live_seq = 0;
    std::optional<std::int64_t> last_live_ms;
    FastAIOptions options;

private:
    // The positive and negative texts of a sketch or frame: the hooks are
    // asked only for presets that are not turbo.
    std::string _positive(const Preset& preset, const std::string& prompt) const;
    std::string _negative(const Preset& preset, const std::string& negative) const;
};

// Packs a brush frame for the engine: the picture as RGB, alpha = 255 − the
// mask's BT.601 grey (scaled bilinearly to the picture's size), PNG at
// compression 0. Blocking; throws image::ImageError.
std::string _rgba_with_mask(const Picture& image, const Picture& mask);

}  // namespace velmora::fast
