// The prompt assistant: the readiness of the local vision-language model on
// the engine, prompt enhancement and translation (plain and streamed as
// server-sent events), picture description, and the style phrases of
// style-reference pictures that generation mixes into its prompt. It keeps no
// service object: everything runs in its routes (prompt/routes/) on the
// event loop, through the services PromptDeps names.
#pragma once

#include "catalog/edit_mode.hpp"
#include "catalog/records.hpp"
#include "core/json.hpp"
#include "library/public_url.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::comfy {
class ComfyClient;
}
namespace velmora::library {
class Library;
}
namespace velmora::net {
class HttpClient;
}

namespace velmora::prompt {

// How long a run on the engine may take, counted from its queueing.
struct RunLimits {
    std::chrono::milliseconds assist{120000};    // assist and its stream
    std::chrono::milliseconds describe{180000};  // picture description
    std::chrono::milliseconds style{30000};      // one style phrase
    std::chrono::milliseconds fetch{20000};      // each request of a picture fetch
};

struct PromptDeps {
    comfy::ComfyClient& comfy;
    // The engine's installed model files by kind (the workflow registry's).
    std::function<boost::asio::awaitable<catalog::InstalledMap>()> installed;
    // The model download queue's public records, in the queue's order.
    std::function<JsonArray()> downloads;
    library::Library& library;
    net::HttpClient& http;
    // The public-address checks of fetched pictures.
    library::AddressChecks checks = {};
    RunLimits limits = {};
};

// The file downloaded when no build of the model is installed: the first
// of the catalog's Krea 2 text encoders.
const catalog::File& LOCAL_VL();

// The readiness record of the local vision-language model, computed afresh:
// {"online": false, "ready": false} while the engine is offline, else
// {"online", "ready", "te", "nodes_ok", "file": {"name", "size"},
// "downloads": the queue's "lora-vl" records}. A failed catalogue read passes
// to the caller.
boost::asio::awaitable<JsonObject> _local_vl(const PromptDeps& deps);

// Whether the readiness record's flag `key` is set.
bool record_flag(const JsonObject& record, std::string_view key);

// The installed text-encoder choice the model runs from: the first that
// qualifies (its base name, backslashes read as slashes, lower-cased, holds
// "qwen3vl_4b") after sorting fp8_scaled builds first, then int8 builds,
// then by code point (both substring tests case-sensitive).
std::optional<std::string> _pick_te(const catalog::NameSet& names);

// A short style phrase of one picture the caller uploaded to the engine as
// `uploaded_name`, or "" (missing input, no model, a failed run: generation
// goes on without it). Phrases are cached by the picture's content.
// `node_types`: the engine's node class names when the caller holds them.
boost::asio::awaitable<std::string> _describe_style_ref(const PromptDeps& deps, std::string raw_bytes,
                                                        std::string uploaded_name,
                                                        const catalog::NameSet* node_types = nullptr);

// (phrase, weight) pairs in the caller's order.
using StylePairs = std::vector<std::pair<std::string, double>>;

// The prompt with the style phrases of weight 0.15 and up mixed in: a full
// style from a strongest weight of 0.45, else a subtle one; the prompt
// unchanged when no phrase counts.
std::string _mix_style_prompt(std::string_view prompt, const StylePairs& style_descs);

// Forgets every cached style phrase.
void clear_style_cache();

// A picture prepared by _prepare_describe_jpeg, uploaded to the engine and
// described by the model `te` as one clean line of an image-generation
// prompt; "" when the model gave no usable text. Engine failures pass
// (comfy::ComfyError; the run's time-out).
boost::asio::awaitable<std::string> describe_picture(const PromptDeps& deps, const std::string& te,
                                                     std::string jpeg);

// The picture as the model sees it: first frame, upright by its EXIF
// orientation, transparency over white, RGB, within 1024 × 1024 (Lanczos),
// JPEG quality 92. Blocking. Throws image::ImageError.
std::string _prepare_describe_jpeg(std::string raw_bytes);

}  // namespace velmora::prompt
