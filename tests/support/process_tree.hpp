// A process tree for tests of tree kills: a shell that ignores SIGTERM, a
// child of it, and a grandchild that ignores SIGTERM too and left the group
// with setsid. Each writes its id into the given folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

// The shell text: run it as `sh -c TEXT sh FOLDER`.
inline constexpr const char* PROCESS_TREE_SCRIPT =
    "trap '' TERM; echo $$ > \"$1/root\";"
    "setsid sh -c 'trap \"\" TERM; echo $$ > \"$1/grandchild.tmp\"; mv \"$1/grandchild.tmp\" \"$1/grandchild\";"
    " exec sleep 600' sh \"$1\" &"
    "sleep 600 & echo $! > \"$1/child\";"
    "wait";

inline std::optional<pid_t> read_pid(const std::filesystem::path& file) {
    std::ifstream in(file);
    long pid = 0;
    if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
    return std::nullopt;
}

// Waits (bounded) until the tree has written all three ids.
inline std::vector<pid_t> wait_for_tree(const std::filesystem::path& folder) {
    for (int i = 0; i < 3000; ++i) {
        const auto root = read_pid(folder / "root"), child = read_pid(folder / "child"),
                   grandchild = read_pid(folder / "grandchild");
        if (root && child && grandchild) return {*root, *child, *grandchild};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// Running: present in /proc and neither a zombie nor dead.
inline bool process_running(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

// Waits (bounded: signals take a moment to land) until none of `pids` runs.
inline bool none_running(const std::vector<pid_t>& pids) {
    for (int i = 0; i < 1000; ++i) {
        bool any = false;
        for (const pid_t p : pids) any = any || process_running(p);
        if (!any) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace velmora::testing
