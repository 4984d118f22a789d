// The Krea 2 creative controls of one generation run: the creativity level,
// the intensity, complexity and movement sliders and random mode, written
// into the run's own copy of a built-in Krea 2 graph.
//
// With the engine's steer node the step inserts it behind the prompt encoder
// (seed noise early in sampling, plus an optional steering conditioning built
// from the sliders); without it the cue phrase goes into the prompt text and
// the run is marked as waiting for an engine restart.
#pragma once

#include "core/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::krea {

// The normalised controls of a request, as recorded in the run's parameters.
struct KreaControls {
    std::int64_t intensity = 0;
    std::int64_t complexity = 0;
    std::int64_t movement = 0;
    std::string creativity = "low";
    bool random_mode = false;

    // {"intensity", "complexity", "movement", "creativity", "random_mode"}.
    Json to_json() const;
    bool operator==(const KreaControls&) const = default;
};

struct CreativityProfile {
    std::string_view level;                        // "raw", "low", "medium" or "high"
    double noise;                                  // the steer node's noise_strength
    double switchover;                             // the steer node's switchover
    std::optional<std::string_view> fallback_sampler;  // replaces "euler" without the steer node
    bool force_stochastic;                         // "euler" becomes "er_sde" with the steer node
};

struct AxisPoles {
    std::string_view axis;
    std::string_view low;   // cue for negative values
    std::string_view high;  // cue for positive values
};

// Every level a KreaControls record can name, mildest first.
extern const std::array<CreativityProfile, 4> CREATIVITY_PROFILES;
extern const KreaControls DEFAULT_KREA_CONTROLS;
// intensity, complexity, movement, in that order.
extern const std::array<AxisPoles, 3> _AXIS_POLES;

// One slider value of any JSON type: a number, a numeric text (blanks around
// it allowed) or a boolean, rounded half to even and clamped to -100..100.
// Anything unreadable (null, a list, an object, other text, NaN) gives 0; an
// infinite value clamps to the nearer end.
std::int64_t _clamp_axis(const Json& v);

// The request's "krea" object; null, an empty value or anything that is not
// an object gives the defaults.
KreaControls normalize_krea_controls(const Json& raw);

// The cue phrase of the sliders (poles joined by ", ", sliders below 5 in
// magnitude skipped) and its strength, peak / 100 * 0.38 rounded to three
// places; ("", 0.0) when no slider gives a cue.
std::pair<std::string, double> _steering_phrase(std::int64_t intensity, std::int64_t complexity,
                                                std::int64_t movement);

// Edits the run's graph `api` and resolved values `resolved` in place. Sets
// resolved "krea" always; "krea_node_pending_restart" and "sampler" as the
// path taken requires. Raises nothing for any controls a client can send.
void apply_krea_controls(JsonObject& api, JsonObject& resolved, const Json& raw_controls, bool has_steer_node);

namespace detail {

// Random mode's three slider values for a seed (its low 64 bits, two's
// complement): intensity, complexity, movement, each from -45 to 45.
std::array<std::int64_t, 3> random_axes(std::uint64_t seed);

}  // namespace detail

}  // namespace velmora::krea
