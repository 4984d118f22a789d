/*
 * Waits for the engine for a bounded time, then goes through the library's unmarked generations
 * one by one. A stored graph shows whether a picture was made with a mask; if so, the mask is
 * recovered from the graph's input pictures in the engine and saved with the row, otherwise the
 * row is marked with an empty mask. A masked row whose mask can't be had stays unmarked, which
 * keeps it in the list for a later pass. Library calls and mask extraction run through
 * net::run_blocking, off the coroutine's own path.
 */
#include "jobs/backfill.hpp"

#include "comfy/client/client.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/py.hpp"
#include "image/compose_input.hpp"
#include "library/events.hpp"
#include "library/library.hpp"
#include "net/loop.hpp"

#include <exception>
#include <optional>
#include <string>

namespace velmora::jobs {

namespace {

const Logger& log() {
    static const Logger l = get_logger("velmora");
    return l;
}

// One matching node is enough: a class that takes a mask, or an id ending in "_velmora_mask", such
// as "12_velmora_mask".
bool masked_graph(const JsonObject& graph) {
    for (const auto& [id, node] : graph) {
        const JsonObject* n = node.if_object();
        if (!n) continue;
        const std::string cls = get_str(*n, "class_type");
        if (cls == "InpaintModelConditioning" || cls == "VAEEncodeForInpaint" || cls == "SetLatentNoiseMask" ||
            std::string_view(id).ends_with("_velmora_mask"))
            return true;
    }
    return false;
}

// Missing, malformed or non-object text gives an empty graph, which masked_graph takes as
// unmasked, so such a row is marked and not tried again.
JsonObject graph_of(const JsonObject& row) {
    std::string text = get_str(row, "api_prompt");
    if (text.empty()) text = "{}";
    try {
        Json g = parse(text);
        if (g.is_object()) return std::move(g.as_object());
    } catch (const JsonError&) {
    }
    return {};
}

// The mask read back from the first input picture that carries one.
asio::awaitable<std::optional<std::string>> find_mask(comfy::ComfyClient& comfy, const JsonObject& graph) {
    for (const auto& entry : graph) {
        const JsonObject* n = entry.value().if_object();
        if (!n || get_str(*n, "class_type") != "LoadImage") continue;
        const JsonObject* inputs = get_object(*n, "inputs");
        const Json* image = inputs ? inputs->if_contains("image") : nullptr;
        std::string name = image ? (image->is_string() ? std::string(image->as_string()) : py_str(*image)) : "";
        // "sub/pic.png [input]" becomes "sub/pic.png", then folder "sub" and file "pic.png";
        // without " [" find gives npos and the name stays whole.
        name = name.substr(0, name.find(" ["));
        if (name.empty()) continue;
        const auto slash = name.rfind('/');
        const std::string sub = slash == std::string::npos ? "" : name.substr(0, slash);
        const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
        std::optional<std::string> mask;
        try {
            std::string bytes = co_await comfy.view(file, sub, "input");
            mask = co_await net::run_blocking([&] { return image::_extract_mask(bytes); });
        } catch (const std::exception&) {
            // A picture that can't be fetched or read doesn't end the search; the next LoadImage
            // node may still hold the mask.
            continue;
        }
        if (mask) co_return mask;
    }
    co_return std::nullopt;
}

}  // namespace

asio::awaitable<void> _backfill_masks(BackfillDeps deps) {
    // With the defaults this is at most 120 pauses of 2 s, four minutes. The pass goes on even if
    // the engine is still offline, since unmasked rows don't need it.
    for (int i = 0; i < deps.engine_checks && !deps.comfy.online(); ++i) co_await net::sleep_for(deps.check_interval);
    std::vector<JsonObject> rows;
    try {
        rows = co_await net::run_blocking([&] { return deps.library.unmarked_generations(); });
    } catch (const std::exception& e) {
        log().error(std::string("Не удалось проверить старые генерации на маску: ") + e.what());
        co_return;
    }
    int found = 0;
    for (const JsonObject& row : rows) {
        const std::string id = get_str(row, "id");
        const JsonObject graph = graph_of(row);
        const bool masked = masked_graph(graph);
        std::optional<std::string> mask;
        if (masked && deps.comfy.online()) mask = co_await find_mask(deps.comfy, graph);
        if (masked && !mask) continue;  // tried again at the next start
        std::string failure;
        try {
            const auto item = co_await net::run_blocking([&]() -> std::optional<JsonObject> {
                // An empty string records "checked, no mask"; the item is read back just for rows
                // that gained a mask, as only those are broadcast.
                deps.library.mark_masked(id, mask.value_or(""));
                return mask ? deps.library.get(id) : std::nullopt;
            });
            if (mask) {
                ++found;
                if (item) deps.broadcast(library::item_updated_event(*item));
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!failure.empty()) log().error("Не удалось отметить генерацию " + id + ": " + failure);
    }
    if (found > 0) log().info("Старые генерации в маске перенесены во вкладку «Инпейнт»: " + std::to_string(found));
}

}  // namespace velmora::jobs
