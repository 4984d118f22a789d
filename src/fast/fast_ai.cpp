// Construction, settings, the engine's model choices and the prompt texts.
#include "fast/fast_ai.hpp"

#include "comfy/client/client.hpp"
#include "comfy/convert/catalogue.hpp"
#include "core/atomic_write.hpp"
#include "core/log.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "fast/settings_schema.hpp"
#include "net/loop.hpp"
#include "net/schema_check.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace velmora::fast {

namespace {

// The order here is the order of the keys in to_json(). Each key needs its branch in
// setting_field(), because to_json() and update_settings() dereference the result without a null
// test.
constexpr std::string_view SETTING_KEYS[] = {"preset", "checkpoint", "style_lora", "style_strength"};

// Points into `s`, so writing through the result changes the setting; null for an unknown key.
Json* setting_field(FastSettings& s, std::string_view key) {
    if (key == "preset") return &s.preset;
    if (key == "checkpoint") return &s.checkpoint;
    if (key == "style_lora") return &s.style_lora;
    if (key == "style_strength") return &s.style_strength;
    return nullptr;
}

// Whether `value` meets the schema of the setting `key`; a stored value that
// does not is logged and left at its default, so what the status answers
// always meets its own description.
bool stored_value_fits(std::string_view key, const Json& value) {
    // at() throws for a key the schema does not describe, so callers pass only keys that
    // setting_field() knows.
    const Json& schema = settings_schema().at("properties").at(key);
    const auto issues = net::schema_issues(schema, value, JsonArray{JsonString(key)});
    if (issues.empty()) return true;
    static const Logger log = get_logger("velmora.fast");
    log.warning("fast.json: " + std::string(key) + " " + repr(value) + " is not valid (" +
                issues.front().msg + "); its default is used");
    return false;
}

// The stored settings; a missing, unreadable or malformed file, or one that
// holds no JSON object, leaves the defaults, and so does each value that
// fails its schema.
FastSettings read_settings(const std::optional<std::filesystem::path>& file) {
    FastSettings s;
    // With an error code the test does not throw: a path that cannot be examined counts as no
    // file.
    std::error_code ec;
    if (!file || !std::filesystem::is_regular_file(*file, ec)) return s;
    std::ifstream in(*file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // A file that could not be opened has its fail bit set without end-of-file and leaves the
    // defaults here.
    if (!in && !in.eof()) return s;
    Json stored;
    try {
        stored = parse(text);
    } catch (const JsonError&) {
        return s;
    }
    // Each key is judged by itself, so one bad value does not cost the others. The field lookup
    // comes first: an unknown key stops there and never reaches the schema lookup, which would
    // throw.
    if (const JsonObject* obj = stored.if_object())
        for (const auto& [key, value] : *obj)
            if (Json* field = setting_field(s, key); field && stored_value_fits(key, value)) *field = value;
    return s;
}

// The choices of one required input of one node class; empty when the
// catalogue lacks either.
std::vector<std::string> choices(const Json& catalogue, std::string_view cls, std::string_view input) {
    // Follows class, "input", "required" and the input's name down to its spec, an array with the
    // type or choices first and an optional options object second. Each missing or misshapen level
    // turns the rest of the chain null.
    std::vector<std::string> out;
    const JsonObject* root = catalogue.if_object();
    const Json* entry = root ? root->if_contains(cls) : nullptr;
    const JsonObject* info = entry ? entry->if_object() : nullptr;
    const JsonObject* inputs = info ? get_object(*info, "input") : nullptr;
    const JsonObject* required = inputs ? get_object(*inputs, "required") : nullptr;
    const JsonArray* spec = required ? get_array(*required, input) : nullptr;
    if (!spec || spec->empty()) return out;
    static const JsonObject no_options;
    const JsonObject* opts = spec->size() > 1 ? (*spec)[1].if_object() : nullptr;
    const JsonArray* list = convert::combo_options((*spec)[0], opts ? *opts : no_options);
    if (!list) return out;
    // A choice that is not a string is kept as its py_str() text, so the list has as many entries
    // as the engine's.
    for (const Json& v : *list) out.push_back(v.is_string() ? std::string(v.get_string()) : py_str(v));
    return out;
}

// Avoids a stray separator: "a" and "b" give "a, b", while "a" and "" give "a".
std::string join_non_empty(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + ", " + b;
}

}  // namespace

JsonObject FastSettings::to_json() const {
    JsonObject o;
    // setting_field() needs a mutable object and this method is const, hence the copy.
    FastSettings copy = *this;
    for (const auto key : SETTING_KEYS) o[key] = *setting_field(copy, key);
    return o;
}

JsonObject Download::to_json() const {
    JsonObject o;
    o["key"] = key;
    o["name"] = name;
    o["done"] = done;
    o["total"] = total;
    o["error"] = error ? Json(*error) : Json(nullptr);
    o["error_kind"] = downloads::failure_json(failure);
    o["finished"] = finished;
    return o;
}

// The settings are read from `settings_file` before it is moved into _file. Members are
// initialised in the order the class declares them, so `settings` has to stay declared ahead of
// _file.
FastAI::FastAI(comfy::ComfyClient& comfy_, net::HttpClient& http_, asio::any_io_executor loop_,
               BroadcastFn broadcast_, std::optional<std::filesystem::path> settings_file,
               FastAIOptions options_)
    : comfy(comfy_),
      http(http_),
      loop(std::move(loop_)),
      broadcast(std::move(broadcast_)),
      settings(read_settings(settings_file)),
      _file(std::move(settings_file)),
      options(std::move(options_)) {}

asio::awaitable<void> FastAI::save() {
    if (!_file) co_return;
    JsonWriteOptions opts;
    opts.indent = 2;
    // Both values are copied on the loop before the coroutine suspends, so the worker writes one
    // consistent state even if a setting changes meanwhile. The lambda may hold references because
    // the copies live in the coroutine's frame until the write ends.
    const Json data = settings.to_json();
    const std::filesystem::path file = *_file;
    co_await net::run_blocking([&] { atomic_write_json(file, data, opts); });
}

// `patch` is held by reference and the body runs only once awaited, so it must live until then.
// Values are not checked against the schema here; that is the caller's part.
asio::awaitable<void> FastAI::update_settings(const JsonObject& patch) {
    for (const auto key : SETTING_KEYS)
        if (const Json* value = patch.if_contains(key)) *setting_field(settings, key) = *value;
    co_await save();
}

// Without a catalogue the null `none` stands in, and choices() turns it into three empty lists.
// `catalogue` stays in the frame because `c` refers into it.
asio::awaitable<Options> FastAI::_options() {
    static const Json none;
    const auto catalogue = co_await comfy.object_info();
    const Json& c = catalogue ? *catalogue : none;
    co_return Options{choices(c, "CheckpointLoaderSimple", "ckpt_name"),
                      choices(c, "LoraLoader", "lora_name"), choices(c, "VAELoader", "vae_name")};
}

// For "model.safetensors" the entry "sd\Model.safetensors" matches and comes back in the engine's
// own spelling. Only the entries are cut to their last part, so a `name` containing a slash
// matches nothing.
std::optional<std::string> FastAI::_has(const std::vector<std::string>& options, const std::string& name) {
    const std::string want = py_lower(name);
    for (const auto& entry : options) {
        std::string path = entry;
        std::replace(path.begin(), path.end(), '\\', '/');
        const auto slash = path.rfind('/');
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        if (py_lower(base) == want) return entry;
    }
    return std::nullopt;
}

// The hook's text follows the user's here and precedes it in _negative(): the prompt "cat" with
// the extra "sharp" gives "cat, sharp", the negative "blur" with the extra "text" gives "text,
// blur". A turbo preset passes the user's text through unchanged.
std::string FastAI::_positive(const Preset& preset, const std::string& prompt) const {
    return join_non_empty(prompt, preset.turbo ? std::string() : positive_extra());
}

std::string FastAI::_negative(const Preset& preset, const std::string& negative) const {
    return join_non_empty(preset.turbo ? std::string() : negative_extra(), negative);
}

}  // namespace velmora::fast
