#include "core/clock.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace velmora {
namespace {

struct TestSources {
    std::function<double()> wall;
    std::function<double()> mono;
};

// The fast path reads only the flag; the sources themselves sit under a
// mutex so a test can swap them while other threads read the time.
std::atomic<bool> g_overridden{false};
std::mutex g_mutex;
std::shared_ptr<const TestSources> g_sources;

std::shared_ptr<const TestSources> test_sources() {
    if (!g_overridden.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard lock(g_mutex);
    return g_sources;
}

double seconds(std::chrono::duration<double> d) {
    return d.count();
}

}  // namespace

double Clock::now() {
    if (const auto t = test_sources(); t && t->wall) return t->wall();
    return seconds(std::chrono::system_clock::now().time_since_epoch());
}

double Clock::monotonic() {
    if (const auto t = test_sources(); t && t->mono) return t->mono();
    return seconds(std::chrono::steady_clock::now().time_since_epoch());
}

void Clock::set_for_test(std::function<double()> wall, std::function<double()> mono) {
    auto sources = std::make_shared<const TestSources>(TestSources{std::move(wall), std::move(mono)});
    std::lock_guard lock(g_mutex);
    g_sources = std::move(sources);
    g_overridden.store(true, std::memory_order_release);
}

void Clock::reset() {
    std::lock_guard lock(g_mutex);
    g_overridden.store(false, std::memory_order_release);
    g_sources.reset();
}

}  // namespace velmora
