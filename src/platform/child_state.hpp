// Private to the spawn layer: what a child handle shares with a tree kill
// that may run on another thread.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>

namespace velmora::platform::detail {

struct ChildState {
    ChildState() = default;
    ChildState(const ChildState&) = delete;
    ChildState& operator=(const ChildState&) = delete;
    ~ChildState();

    pid_t pid = 0;
    int pidfd = -1;
    // Held while reaping and while a tree kill signals: once the child is
    // reaped its id may belong to another process.
    std::mutex mutex;
    std::optional<int> returncode;

    // waitid on the pidfd with `flags` (WNOHANG or 0), under the mutex.
    std::optional<int> reap(int flags);
};

}  // namespace velmora::platform::detail
