/*
 * Condenses the engine's device list and system report into one GpuInfo. gpu_info picks the device
 * with the most VRAM, cleans its name for display, sorts it into a generation by pattern and adds
 * the RAM, which falls back to the host's own figure. The report is read leniently throughout: a
 * missing or malformed member counts as zero or empty and does not raise an error.
 */
#include "catalog/gpu.hpp"

#include "catalog/name_match.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "net/route_doc.hpp"
#include "platform/memory.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

namespace velmora::catalog {
namespace {

constexpr double GIB = 1073741824.0;

// Rounds to one decimal, so a card reporting 25757220864 bytes, about 23.99 GiB, shows as 24.0.
double gib_1(double bytes) {
    return py_round(bytes / GIB, 1);
}

// The engine's integer figure, read leniently: numbers (a fraction cut off)
// and decimal texts; anything else, or a figure beyond 64 bits, is absent.
std::optional<std::int64_t> int_figure(const Json& v) {
    if (!v.is_number() && !v.is_string() && !v.is_bool()) return std::nullopt;
    try {
        return py_int(v);
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

const Json* member(const Json& obj, std::string_view key) {
    const auto* o = obj.if_object();
    if (o == nullptr) return nullptr;
    const auto it = o->find(key);
    return it == o->end() ? nullptr : &it->value();
}

// A missing or unreadable figure becomes 0, so such a device loses to one that reports a positive
// amount.
std::int64_t vram_of(const Json& device) {
    const Json* v = member(device, "vram_total");
    return v != nullptr ? int_figure(*v).value_or(0) : 0;
}

std::string name_of(const Json& device) {
    const Json* v = member(device, "name");
    if (v == nullptr || !truthy(*v)) return {};
    return py_strip(v->is_string() ? std::string(v->as_string()) : py_str(*v));
}

const std::array<std::pair<Regex, const char*>, 5>& generations() {
    // The first match wins, so order matters: "rtx 2000 ada" also fits the turing row, but the ada
    // row above it catches it first. The words on the right must stay among those listed in
    // gpu_info_schema.
    static const std::array<std::pair<Regex, const char*>, 5> table{{
        {Regex(R"(rtx\s*5\d{3}|b[12]00|blackwell)"), "blackwell"},
        {Regex(R"(rtx\s*4\d{3}|l40|ada\b)"), "ada"},
        {Regex(R"(rtx\s*3\d{3}|a100|a6000|a5000|a4000|ampere)"), "ampere"},
        {Regex(R"(rtx\s*2\d{3}|gtx\s*16|turing)"), "turing"},
        {Regex(R"(radeon|rx\s*\d|amd)"), "amd"},
    }};
    return table;
}

std::string generation(std::string_view name) {
    const std::string lower = hint_text(name);
    for (const auto& [re, gen] : generations())
        if (found(re, lower)) return gen;
    return "other";
}

std::string remove(const Regex& re, const std::string& s) {
    // If the substitution fails, the text is kept as it was, so a name may stay uncleaned but is
    // not lost.
    try {
        return re.sub("", s, 1);
    } catch (const RegexError&) {
        return s;
    }
}

}  // namespace

JsonObject GpuInfo::to_json() const {
    return JsonObject{
        {"name", name}, {"short_name", short_name}, {"vram_gb", vram_gb}, {"gen", gen}, {"ram_gb", ram_gb}};
}

// Describes what to_json writes, so a key added or renamed in one has to change in the other.
Json gpu_info_schema() {
    using namespace net::schema;
    return object({{"name", str(), true, "the device name without backend tag and allocator"},
                   {"short_name", str(), true, "also without the vendor prefix"},
                   {"vram_gb", number(), true, "GiB, one decimal; 0.0 when it reports none"},
                   {"gen", one_of({"blackwell", "ada", "ampere", "turing", "amd", "other"}), true},
                   {"ram_gb", number(), true, "the system's RAM in GiB, one decimal"}});
}

std::string _clean_gpu_name(std::string_view raw, bool short_) {
    static const Regex backend_tag(R"(^(?:cuda|rocm|mps|directml|xpu|cpu)(?::\d+)?\s+)", Regex::IGNORECASE);
    static const Regex allocator(R"(\s*:\s*(?:cuda|rocm|native|pytorch).*$)", Regex::IGNORECASE);
    static const Regex vendor(R"(^(?:nvidia\s+(?:geforce\s+)?|amd\s+))", Regex::IGNORECASE);
    // Traced on "cuda:0 NVIDIA GeForce RTX 4090 : cudaMallocAsync": the backend tag goes first,
    // then the allocator tail, leaving "NVIDIA GeForce RTX 4090", and the short form is "RTX
    // 4090". The vendor pattern is anchored at the start, so it can match only once the tag is
    // gone. If nothing remains, the name is "GPU".
    std::string s = py_strip(utf8_text(raw));
    s = remove(backend_tag, s);
    s = py_strip(remove(allocator, s));
    if (short_) s = py_strip(remove(vendor, s));
    return s.empty() ? "GPU" : s;
}

double _host_ram_gb() {
    // A byte count of 0 is passed on as 0.0. As the last fallback of system_ram_gb, this is where
    // an unknown amount of RAM ends up.
    const std::uint64_t bytes = platform::host_ram_bytes();
    return bytes == 0 ? 0.0 : gib_1(static_cast<double>(bytes));
}

double system_ram_gb(const Json& system) {
    if (system.is_object()) {
        // A `system` member that is not an object says nothing about the RAM.
        const Json* inner = member(system, "system");
        const Json* ram = inner != nullptr ? member(*inner, "ram_total") : nullptr;
        // Accepts the whole report or just its inner object: a nested ram_total is preferred, and
        // a missing or zero one gives way to the outer member. If the chosen value is not a
        // positive number, the host's RAM is used.
        if (ram == nullptr || !truthy(*ram)) ram = member(system, "ram_total");
        if (ram != nullptr && truthy(*ram))
            if (const auto value = int_figure(*ram); value && *value > 0)
                return gib_1(static_cast<double>(*value));
    }
    return _host_ram_gb();
}

std::optional<GpuInfo> gpu_info(const Json& devices, const Json& system) {
    const auto* list = devices.if_array();
    if (list == nullptr || list->empty()) return std::nullopt;
    const Json* best = &list->front();
    std::int64_t best_vram = vram_of(*best);
    for (const Json& device : *list) {
        const std::int64_t vram = vram_of(device);
        // Strictly greater, so among equal devices the first listed stays.
        if (vram > best_vram) best = &device, best_vram = vram;
    }
    const std::string name = name_of(*best);
    // A device with neither name nor VRAM gives no result at all. With VRAM alone it is still
    // reported, under the name "GPU".
    if (name.empty() && best_vram == 0) return std::nullopt;
    return GpuInfo{.name = _clean_gpu_name(name),
                   .short_name = _clean_gpu_name(name, true),
                   .vram_gb = best_vram != 0 ? gib_1(static_cast<double>(best_vram)) : 0.0,
                   .gen = generation(name),
                   .ram_gb = system_ram_gb(system)};
}

// std::to_chars ignores the locale, so the decimal separator is always a point: 24.0 with one
// decimal gives "24.0". The buffer limits the whole text to 64 characters, decimals included.
std::string fixed(double value, int decimals) {
    std::array<char, 64> buf{};
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
    return std::string(buf.data(), res.ptr);
}

}  // namespace velmora::catalog
