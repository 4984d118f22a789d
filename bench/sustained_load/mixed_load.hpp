// A user's day at the studio, compressed: status polls and settings saves,
// library uploads with listings, searches, thumbnails and deletes, shared
// canvas tiles and documents, projects, the model index, event-socket
// readers, and generation against the stand-in engine. Every loop ends at
// the deadline; every request goes to 127.0.0.1.
#pragma once

#include "pictures.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::bench {

struct LoadCounts {
    std::atomic<std::uint64_t> answered{0};
    std::atomic<std::uint64_t> errors{0};
    std::atomic<std::uint64_t> library_adds{0};
    std::atomic<std::uint64_t> jobs_done{0};
    std::mutex lock;
    std::vector<std::string> first_errors;  // under `lock`; a few, to say what failed
};

struct LoadPlan {
    std::uint16_t port = 0;
    std::chrono::steady_clock::time_point deadline;
    // Items the library holds at most: older ones are deleted as new ones
    // arrive, so the library stops growing once it holds this many.
    std::size_t library_items = 150;
};

// Waits for the server to answer with the engine online, then runs the load
// on a loop of its own in the calling thread until the deadline.
void run_mixed_load(const LoadPlan& plan, const Pictures& pictures, LoadCounts& counts);

}  // namespace velmora::bench
