/*
 * Works out whether the local model can be used right now and hands the result round as a JSON
 * record. `_local_vl` asks the engine for its state, has `_pick_te` choose a text encoder among
 * the installed names, and adds the node check and the matching downloads. Readers take the flags
 * back out through `record_flag`, which makes the short record of an offline engine as usable as
 * the full one.
 */
#include "prompt/prompt.hpp"

#include "catalog/presets.hpp"
#include "comfy/client/client.hpp"
#include "core/py.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <vector>

namespace velmora::prompt {

namespace {

// Only the last path component counts, in any letter case and with either slash:
// "qwen3vl_4b/other.safetensors" is reduced to "other.safetensors" and does not qualify.
bool qualifies(std::string_view name) {
    std::string base(name);
    std::replace(base.begin(), base.end(), '\\', '/');
    const auto slash = base.rfind('/');
    if (slash != std::string::npos) base.erase(0, slash + 1);
    return py_lower(base).find("qwen3vl_4b") != std::string::npos;
}

}  // namespace

const catalog::File& LOCAL_VL() {
    return catalog::_krea_te().front();
}

std::optional<std::string> _pick_te(const catalog::NameSet& names) {
    std::vector<std::string_view> order(names.begin(), names.end());
    const auto key = [](std::string_view n) {
        // False sorts before true, so names with "fp8_scaled" come first, then those with "int8",
        // then the rest; equal ranks fall back to the name, which keeps the choice the same on
        // every call.
        return std::tuple(n.find("fp8_scaled") == std::string_view::npos,
                          n.find("int8") == std::string_view::npos, n);
    };
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return key(a) < key(b); });
    for (const auto name : order)
        if (qualifies(name)) return std::string(name);
    return std::nullopt;
}

boost::asio::awaitable<JsonObject> _local_vl(const PromptDeps& deps) {
    // Ends before any other query; this record has no "te" or "nodes_ok", so check "online" and
    // "ready" before reading "te".
    if (!deps.comfy.online()) co_return JsonObject{{"online", false}, {"ready", false}};
    const catalog::InstalledMap installed = co_await deps.installed();
    const auto encoders = installed.find("text_encoders");
    const std::optional<std::string> te =
        encoders == installed.end() ? std::nullopt : _pick_te(encoders->second);
    const auto info = co_await deps.comfy.object_info();
    // No node information, or information that is not an object, leaves this null and makes
    // `nodes_ok` false instead of failing the call.
    const JsonObject* catalogue = info ? info->if_object() : nullptr;
    const bool nodes_ok =
        catalogue && catalogue->contains("TextGenerate") && catalogue->contains("PreviewAny");
    const catalog::File& local_vl = LOCAL_VL();
    JsonArray downloads;
    for (const Json& rec : deps.downloads()) {
        const JsonObject* r = rec.if_object();
        const Json* group = r ? r->if_contains("group") : nullptr;
        if (group && group->is_string() && group->get_string() == "lora-vl") downloads.push_back(rec);
    }
    JsonObject out;
    out["online"] = true;
    out["ready"] = te.has_value();
    out["te"] = te ? Json(*te) : Json(nullptr);
    out["nodes_ok"] = nodes_ok;
    out["file"] = JsonObject{{"name", local_vl.name}, {"size", local_vl.size}};
    out["downloads"] = std::move(downloads);
    co_return out;
}

// A missing key reads as false, so an offline record also answers false for "nodes_ok".
bool record_flag(const JsonObject& record, std::string_view key) {
    const Json* v = record.if_contains(key);
    return v && truthy(*v);
}

}  // namespace velmora::prompt
