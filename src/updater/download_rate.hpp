// The smoothed transfer rate of an installer download, measured at most
// every 0.25 s: the first measurement of an attempt is taken as it is, each
// later one weighs 0.6 of the previous rate and 0.4 of the new one.
#pragma once

#include <cstdint>
#include <optional>

namespace velmora::updater {

class DownloadRate {
public:
    static constexpr double MIN_INTERVAL = 0.25;

    // A new attempt: `bytes` already held at monotonic time `now` (seconds).
    void start(std::int64_t bytes, double now) {
        last_bytes_ = bytes;
        last_time_ = now;
        smoothed_ = 0.0;
    }

    // The new smoothed rate in MiB/s, rounded to 2 decimals, when at least
    // 0.25 s passed since the last measurement; nothing otherwise.
    std::optional<double> sample(std::int64_t bytes, double now);

private:
    std::int64_t last_bytes_ = 0;
    double last_time_ = 0.0;
    double smoothed_ = 0.0;
};

}  // namespace velmora::updater
