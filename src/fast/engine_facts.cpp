/*
 * Walks the engine's JSON answers one level at a time and tests the shape before each step. An
 * unexpected shape gives a neutral answer and no exception: no memory figure, dynamic memory
 * assumed, or an empty folder list. The functions share no state and can be called in any order.
 */
#include "fast/engine_facts.hpp"

#include "core/py.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::fast {

std::optional<std::int64_t> first_vram(const Json& system) {
    const JsonObject* root = system.if_object();
    const JsonArray* devices = root ? get_array(*root, "devices") : nullptr;
    if (!devices || devices->empty() || !(*devices)[0].is_object()) return std::nullopt;
    const Json* vram = (*devices)[0].get_object().if_contains("vram_total");
    if (!vram) return std::nullopt;
    // Read leniently: a float or an integer beyond 64 bits still counts.
    const auto v = as_double(*vram);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    // Returned directly, as a double holds only 53 bits exactly and would round a large integer.
    if (vram->is_int64()) return vram->get_int64();
    // The bounds lie just inside the 64-bit range (about 9.223e18), which keeps the cast defined:
    // 1e30 becomes 9200000000000000000.
    return std::int64_t(std::clamp(*v, -9.2e18, 9.2e18));
}

bool dynamic_vram(const Json& system) {
    const JsonObject* root = system.if_object();
    const JsonObject* sys = root ? get_object(*root, "system") : nullptr;
    const JsonArray* argv = sys ? get_array(*sys, "argv") : nullptr;
    if (!argv) return true;
    for (const Json& arg : *argv) {
        const std::string a = arg.is_string() ? std::string(arg.get_string()) : py_str(arg);
        if (a == "--disable-dynamic-vram" || a == "--highvram" || a == "--gpu-only") return false;
    }
    return true;
}

std::vector<std::string> folder_dirs(const Json& entry) {
    std::vector<std::string> dirs;
    const JsonArray* list = entry.if_array();
    if (!list || list->empty()) return dirs;
    // The first element decides the form: [["/a", "/b"], [".pt"]] and ["/a", "/b"] both give /a
    // and /b.
    const JsonArray* paths = (*list)[0].is_array() ? &(*list)[0].get_array() : list;
    for (const Json& p : *paths)
        if (p.is_string()) dirs.emplace_back(p.get_string());
    return dirs;
}

}  // namespace velmora::fast
