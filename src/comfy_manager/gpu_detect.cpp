/*
 * Picks one GPU to stand for the machine: nvidia-smi is asked first, then the card folders under
 * the probe's DRM root are read, and the CPU entry is the answer when neither yields a card.
 * Memory is held in MiB and decides between cards of one vendor; an unreadable figure counts as 0
 * instead of dropping the card. The last two functions work on the driver and name texts alone.
 */
#include "comfy_manager/gpu_detect.hpp"

#include "core/regex.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <vector>

namespace velmora::comfy_manager {
namespace fs = std::filesystem;

JsonObject GpuInfo::to_json() const {
    JsonObject o;
    o["vendor"] = vendor;
    o["name"] = name;
    o["vram_mb"] = vram_mb;
    o["driver"] = driver;
    return o;
}

const GpuInfo _CPU_FALLBACK{"cpu", "CPU", 0, ""};

namespace {

constexpr std::size_t MAX_CARDS = 64;
constexpr std::size_t MAX_NVIDIA_LINES = 64;

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "24564" -> 24564, "8191.5" -> 8191; anything else ("[N/A]", "-1", "1.2.3") -> 0.
std::int64_t vram_of(std::string_view piece) {
    std::string joined(piece);
    // Only the first dot goes, so "1.2.3" becomes "12.3" and fails the digit test. "8191.5" passes
    // as "81915", and the number is then read from the part before the dot. A figure too large for
    // 64 bits gives 0.
    if (const auto dot = joined.find('.'); dot != std::string::npos) joined.erase(dot, 1);
    if (!all_digits(joined)) return 0;
    const std::string_view whole = piece.substr(0, piece.find('.'));
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), v);
    return ec == std::errc() && end == whole.data() + whole.size() ? v : 0;
}

std::vector<std::string> split_keep(std::string_view s, char sep) {
    std::vector<std::string> out;
    // Empty fields are kept so that positions hold: in "A,,535" the driver is still the third
    // piece.
    for (std::size_t start = 0;;) {
        const auto at = s.find(sep, start);
        out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

std::optional<GpuInfo> from_nvidia_smi(const GpuProbe& probe) {
    const auto r = probe.run(
        {"nvidia-smi", "--query-gpu=name,memory.total,driver_version", "--format=csv,noheader,nounits"},
        std::chrono::seconds(5));
    if (!r || r->exit_code != 0) return std::nullopt;
    const std::string text = py_strip(r->output);
    if (text.empty()) return std::nullopt;
    std::optional<GpuInfo> best;
    const auto lines = py_split(text, "\n");
    for (std::size_t i = 0; i < lines.size() && i < MAX_NVIDIA_LINES; ++i) {
        std::vector<std::string> pieces;
        for (const auto& p : split_keep(lines[i], ',')) pieces.push_back(py_strip(p));
        if (pieces.size() < 2) continue;
        GpuInfo g{"nvidia", pieces[0], vram_of(pieces[1]), pieces.size() >= 3 ? pieces[2] : ""};
        // The strict comparison keeps the first listed card when two have equal memory.
        if (!best || g.vram_mb > best->vram_mb) best = std::move(g);
    }
    return best;
}

std::string read_trimmed(const fs::path& p) {
    // A file that is missing or cannot be opened yields an empty string, which the callers treat
    // as no match or no memory figure.
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return py_strip(line);
}

std::optional<GpuInfo> from_drm(const GpuProbe& probe) {
    std::error_code ec;
    std::vector<std::pair<int, fs::path>> cards;
    for (fs::directory_iterator it(probe.drm_root, ec), end; !ec && it != end && cards.size() < MAX_CARDS;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Skips connector entries such as "card0-DP-1". The length limit leaves at most four
        // digits, so stoi below cannot overflow.
        if (name.rfind("card", 0) != 0 || name.size() > 8 || !all_digits(std::string_view(name).substr(4)))
            continue;
        cards.emplace_back(std::stoi(name.substr(4)), it->path() / "device");
    }
    // Directory order is unspecified; sorting by number puts card2 before card10 and makes ties
    // come out the same on each run.
    std::sort(cards.begin(), cards.end());

    std::optional<GpuInfo> amd, intel;
    for (const auto& [index, device] : cards) {
        const std::string vendor_id = py_lower(read_trimmed(device / "vendor"));
        std::string device_id = py_lower(read_trimmed(device / "device"));
        if (device_id.rfind("0x", 0) == 0) device_id.erase(0, 2);
        std::int64_t vram = 0;
        // At most 19 digits always fit an unsigned 64-bit number. Bytes become MiB: 8589934592
        // gives 8192.
        if (const std::string bytes = read_trimmed(device / "mem_info_vram_total");
            all_digits(bytes) && bytes.size() < 20)
            vram = static_cast<std::int64_t>(std::stoull(bytes) / 1048576);
        const auto entry = [&](std::string vendor, std::string_view label, std::string_view pci) {
            return GpuInfo{std::move(vendor),
                           std::string(label) + " GPU [" + std::string(pci) + ":" + device_id + "]", vram,
                           ""};
        };
        // The lowest-numbered NVIDIA card ends the search at once, whatever memory the other cards
        // report.
        if (vendor_id == "0x10de") return entry("nvidia", "NVIDIA", "10de");
        if (vendor_id == "0x1002") {
            if (!amd || vram > amd->vram_mb) amd = entry("amd", "AMD Radeon", "1002");
        } else if (vendor_id == "0x8086") {
            if (!intel || vram > intel->vram_mb) intel = entry("intel", "Intel", "8086");
        }
    }
    // An AMD card is preferred to an Intel one even when it reports less memory.
    return amd ? amd : intel;
}

}  // namespace

GpuInfo detect_gpu(const GpuProbe& probe) {
    // Each source has its own try block, so an exception from the first still lets the second run.
    try {
        if (auto g = from_nvidia_smi(probe)) return *g;
    } catch (const std::exception&) {
    }
    try {
        if (auto g = from_drm(probe)) return *g;
    } catch (const std::exception&) {
    }
    return _CPU_FALLBACK;
}

int _driver_major(std::string_view driver) {
    const std::string t = py_strip(driver);
    std::size_t n = 0;
    while (n < t.size() && n < 9 && t[n] >= '0' && t[n] <= '9') ++n;
    // Text without leading digits yields 999, which compares as newer than ordinary driver
    // versions; "535.104" gives 535. The nine-digit limit above keeps stoi within int.
    if (n == 0) return 999;
    return std::stoi(t.substr(0, n));
}

bool _is_ada_or_blackwell(std::string_view name) {
    // Matched against the lowercased name: "RTX 4090" and "RTX4090" both match, "RTX 3090" does
    // not. The word boundaries keep "ada" from matching inside a longer word.
    static const Regex pattern(R"(\b(rtx\s*[45]\d{3}|l40|rtx\s*[45]000|ada|blackwell)\b)");
    return pattern.search(py_lower(name)).has_value();
}

}  // namespace velmora::comfy_manager
