// Wall and monotonic time through one injectable source, so tests can move time.
#pragma once

#include <chrono>
#include <functional>

namespace velmora {

class Clock {
public:
    // Seconds since the epoch (Python time.time()).
    static double now();
    // Seconds on a monotonic clock (Python time.monotonic()).
    static double monotonic();

    // Test hook: replaces both sources until reset() is called; an empty
    // function keeps the real source for that one.
    static void set_for_test(std::function<double()> wall, std::function<double()> mono);
    static void reset();
};

}  // namespace velmora
