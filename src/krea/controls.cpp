// Tables and readers of the Krea 2 controls: slider values, creativity level,
// random mode and the steering cue phrase.
#include "krea/krea.hpp"
#include "krea/mt19937.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

#include <cmath>
#include <vector>

namespace velmora::krea {

// apply_krea_controls starts from index 1 and moves off it only when a level matches, so "low" has
// to stay second. Level names stay lower-case, because requests are lower-cased before they are
// compared.
const std::array<CreativityProfile, 4> CREATIVITY_PROFILES{{
    {"raw", 0.0, 0.0, std::nullopt, false},
    {"low", 0.22, 0.22, std::nullopt, false},
    {"medium", 0.42, 0.3, "er_sde", false},
    {"high", 0.65, 0.38, "er_sde", true},
}};

const KreaControls DEFAULT_KREA_CONTROLS{};

// _steering_phrase pairs these with its slider values by position, not by the axis name, so
// reordering the rows would attach cues to the wrong slider.
const std::array<AxisPoles, 3> _AXIS_POLES{{
    {"intensity", "muted soft tones, understated gentle lighting, quiet calm aesthetic",
     "high contrast, bold dramatic lighting, vivid expressive stylized intensity"},
    {"complexity", "clean minimalist composition, sparse uncluttered layout, generous negative space",
     "intricate dense composition, richly detailed textures, elaborate fine micro-details"},
    {"movement", "still calm balanced static pose, steady centered symmetrical framing",
     "dynamic motion energy, expressive active pose, dramatic angled perspective"},
}};

Json KreaControls::to_json() const {
    JsonObject out;
    out["intensity"] = intensity;
    out["complexity"] = complexity;
    out["movement"] = movement;
    out["creativity"] = creativity;
    out["random_mode"] = random_mode;
    return out;
}

std::int64_t _clamp_axis(const Json& v) {
    double d = 0.0;
    if (v.is_string()) {
        try {
            d = py_float(v);
        } catch (const ValueError&) {
            return 0;
        }
    } else if (const auto n = as_double(v)) {
        d = *n;
    } else {
        return 0;
    }
    // Has to come before the clamp: NaN compares false with both bounds, passes through unchanged,
    // and has no defined conversion to an integer.
    if (std::isnan(d)) return 0;
    // Clamped before the integer conversion, so huge and infinite values
    // land on the ends instead of overflowing.
    return std::int64_t(std::clamp(py_round(std::clamp(d, -1000.0, 1000.0)), -100.0, 100.0));
}

KreaControls normalize_krea_controls(const Json& raw) {
    KreaControls out;
    const JsonObject* obj = raw.if_object();
    if (!obj) return out;
    const Json* level = obj->if_contains("creativity");
    if (level && truthy(*level)) {
        // "HIGH" selects "high"; blanks are not stripped, so " high" matches no level and the
        // default stays.
        const std::string name = py_lower(py_str(*level));
        for (const auto& profile : CREATIVITY_PROFILES)
            if (profile.level == name) out.creativity = name;
    }
    const auto axis = [&](std::string_view key) {
        const Json* v = obj->if_contains(key);
        return v ? _clamp_axis(*v) : 0;
    };
    out.intensity = axis("intensity");
    out.complexity = axis("complexity");
    out.movement = axis("movement");
    const Json* random = obj->if_contains("random_mode");
    out.random_mode = random && truthy(*random);
    return out;
}

std::pair<std::string, double> _steering_phrase(std::int64_t intensity, std::int64_t complexity,
                                                std::int64_t movement) {
    const std::int64_t values[] = {intensity, complexity, movement};
    std::vector<std::string> parts;
    std::int64_t peak = 0;
    for (std::size_t i = 0; i < _AXIS_POLES.size(); ++i) {
        const std::int64_t v = values[i];
        // Negation cannot overflow here, since callers pass values already limited to -100..100 or
        // -45..45.
        const std::int64_t magnitude = v < 0 ? -v : v;
        // 4 gives no cue, while 5 and -5 do. Whatever passes is non-zero, so its sign alone picks
        // the pole.
        if (magnitude < 5) continue;
        parts.emplace_back(v > 0 ? _AXIS_POLES[i].high : _AXIS_POLES[i].low);
        peak = std::max(peak, magnitude);
    }
    if (parts.empty()) return {"", 0.0};
    // The strongest slider sets the strength, not the sum. With 50, -80 and 3, the phrase joins
    // the high intensity cue and the low complexity cue, and the strength is 80 / 100 * 0.38 =
    // 0.304.
    return {join(parts, ", "), py_round(double(peak) / 100 * 0.38, 3)};
}

namespace detail {

std::array<std::int64_t, 3> random_axes(std::uint64_t seed) {
    const std::uint64_t n = seed ^ 1513922075U;
    // The high word is added only when non-zero, because key length changes the generator's state:
    // a trailing zero word would give other sliders for the same seed.
    std::vector<std::uint32_t> key{std::uint32_t(n)};
    if (n >> 32) key.push_back(std::uint32_t(n >> 32));
    Mt19937 gen(key);
    std::array<std::int64_t, 3> out{};
    for (auto& v : out) {
        // A uniform draw from 0..90 by rejection over the top 7 bits.
        std::uint32_t r = gen.next() >> 25;
        while (r >= 91) r = gen.next() >> 25;
        // The shift leaves 0..127, and redrawing 91..127 keeps the remaining values equally
        // likely, which a modulo would not. So 0 becomes -45 and 90 becomes 45.
        v = std::int64_t(r) - 45;
    }
    return out;
}

}  // namespace detail

}  // namespace velmora::krea
